/* The system control space registers the emulator's test programs program, by address (from the
   emulator's register description). Plain C without the runtime, so that a self-contained program
   can share them. */
#ifndef EMU_TEST_SCS_H
#define EMU_TEST_SCS_H

#include <stdint.h>

#define REG32(address) (*(volatile uint32_t*)(address))
#define REG8(address) (*(volatile uint8_t*)(address))

#define SYST_CSR REG32(0xE000E010)
#define SYST_RVR REG32(0xE000E014)
#define SYST_CVR REG32(0xE000E018)
#define NVIC_ISER0 REG32(0xE000E100)
#define NVIC_ISPR0 REG32(0xE000E200)
#define NVIC_IPR(line) REG8(0xE000E400 + (line))
#define SCB_ICSR REG32(0xE000ED04)
#define SCB_VTOR REG32(0xE000ED08)
#define SCB_AIRCR REG32(0xE000ED0C)
#define SCB_SCR REG32(0xE000ED10)
#define SCB_SHPR3 REG32(0xE000ED20)
#define SCB_CFSR REG32(0xE000ED28)
#define SCB_HFSR REG32(0xE000ED2C)
#define SCB_CPACR REG32(0xE000ED88)
#define STIR REG32(0xE000EF00)
#define FPCCR REG32(0xE000EF34)
#define FPCAR REG32(0xE000EF38)

#endif /* EMU_TEST_SCS_H */
