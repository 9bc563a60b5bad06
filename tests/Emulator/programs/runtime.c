/* Start-up and vector table of the emulator's test programs. */
#include "program.h"

typedef void (*Handler)(void);

extern uint32_t __data_start, __data_end, __data_load, __bss_start, __bss_end, __stack_start,
    __stack_end;
int main(void);

volatile uint32_t uwTick;
void (*volatile tick_hook)(void);
__attribute__((section(".noinit"))) volatile uint32_t test_mode;
volatile uint32_t log_words[64];
volatile uint32_t log_count;

void Log(uint32_t word) {
  if (log_count < 64) {
    log_words[log_count++] = word;
  }
}

__attribute__((noinline)) uint32_t HAL_GetTick(void) { return uwTick; }

void Delay(uint32_t ms) {
  const uint32_t start = HAL_GetTick();
  while (HAL_GetTick() - start < ms + 1) {
  }
}

void StartTick(uint32_t reload, uint8_t priority) {
  SCB_SHPR3 = (SCB_SHPR3 & 0x00FFFFFFu) | ((uint32_t)priority << 24);
  SYST_CSR = 0;
  SYST_RVR = reload;
  SYST_CVR = 0;
  SYST_CSR = SYST_ENABLE_TICKINT_CORE;
}

void Default_Handler(void) {
  for (;;) {
  }
}

void SysTick_Handler(void) {
  uwTick = uwTick + 1;
  if (tick_hook) {
    tick_hook();
  }
}

/* What runs between the static-memory set-up and main; programs may replace it. */
__attribute__((weak)) void BeforeMain(void) { SCB_CPACR |= 0xFu << 20; }

void Reset_Handler(void) {
  __asm volatile("msr msplim, %0" ::"r"(&__stack_start));
  for (uint32_t *src = &__data_load, *dst = &__data_start; dst < &__data_end;) {
    *dst++ = *src++;
  }
  for (uint32_t* dst = &__bss_start; dst < &__bss_end;) {
    *dst++ = 0;
  }
  BeforeMain();
  main();
  for (;;) {
    __asm volatile("wfi");
  }
}

#define WEAK __attribute__((weak, alias("Default_Handler")))
void NMI_Handler(void) WEAK;
void HardFault_Handler(void) WEAK;
void MemManage_Handler(void) WEAK;
void BusFault_Handler(void) WEAK;
void UsageFault_Handler(void) WEAK;
void SVC_Handler(void) WEAK;
void PendSV_Handler(void) WEAK;
void Irq0_Handler(void) WEAK;
void Irq1_Handler(void) WEAK;

#define D Default_Handler
#define D10 D, D, D, D, D, D, D, D, D, D

__attribute__((section(".vectors"), used)) const Handler vectors[16 + 71] = {
    (Handler)&__stack_end,
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    D,
    0,
    0,
    0,
    SVC_Handler,
    D,
    0,
    PendSV_Handler,
    SysTick_Handler,
    Irq0_Handler,
    Irq1_Handler,
    D,
    D,
    D,
    D,
    D,
    D,
    D,
    D, /* lines 0..9 */
    D10,
    D10,
    D10,
    D10,
    D10,
    D10, /* lines 10..69 */
    D,   /* line 70 */
};
