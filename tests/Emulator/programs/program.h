/* What the emulator's test programs share: the runtime's tick and log, the test's parameter, and
   the system control space registers they program (scs.h). */
#ifndef EMU_TEST_PROGRAM_H
#define EMU_TEST_PROGRAM_H

#include <stdint.h>

#include "scs.h"

#define SYST_ENABLE_TICKINT_CORE 0x7u
#define SYST_COUNTFLAG (1u << 16)

/* The millisecond tick of the runtime's SysTick handler, read out of line as the firmware does. */
extern volatile uint32_t uwTick;
uint32_t HAL_GetTick(void);
/* Called from SysTick_Handler after the count, when set. */
extern void (*volatile tick_hook)(void);

/* Set by the test before the program runs (kept across the start-up code). */
extern volatile uint32_t test_mode;

/* A record of events for the test to read: Log(a) appends one word. */
extern volatile uint32_t log_words[64];
extern volatile uint32_t log_count;
void Log(uint32_t word);

/* SysTick at `reload` + 1 core cycles per tick, with its interrupt. */
void StartTick(uint32_t reload, uint8_t priority);
/* Waits at least `ms` ticks by polling HAL_GetTick. */
void Delay(uint32_t ms);

static inline uint32_t Ipsr(void) {
  uint32_t v;
  __asm volatile("mrs %0, ipsr" : "=r"(v));
  return v;
}

static inline uint32_t Sp(void) {
  uint32_t v;
  __asm volatile("mov %0, sp" : "=r"(v));
  return v;
}

#endif
