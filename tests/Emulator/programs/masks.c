/* What the exception masks let through, one case per mode (test_mode): FAULTMASK after a return,
   BASEPRI and priority bytes with bits below the implemented ones. Each case logs what it read
   and how many times the line 1 handler ran. */
#include "program.h"

enum {
  kFaultmaskFromHandler = 1, /* set by a handler: cleared by its return */
  kFaultmaskAcrossNmi,       /* set in Thread mode: an NMI's return keeps it */
  kBasepriLowBits,           /* 0x05 with 4 priority bits: reads 0, masks nothing */
};

#define ICSR_PENDNMISET (1u << 31)

volatile uint32_t line1_runs, nmi_runs;

void Irq0_Handler(void) { __asm volatile("cpsid f"); }
void Irq1_Handler(void) { line1_runs = line1_runs + 1; }
void NMI_Handler(void) { nmi_runs = nmi_runs + 1; }

static uint32_t Faultmask(void) {
  uint32_t v;
  __asm volatile("mrs %0, faultmask" : "=r"(v));
  return v;
}

static uint32_t Basepri(void) {
  uint32_t v;
  __asm volatile("mrs %0, basepri" : "=r"(v));
  return v;
}

static void Pend(uint32_t line) {
  NVIC_ISPR0 = 1u << line;
  __asm volatile("dsb\n isb");
}

int main(void) {
  NVIC_IPR(0) = 0x40;
  NVIC_IPR(1) = 0x80;
  NVIC_ISER0 = 3u;
  switch (test_mode) {
    case kFaultmaskFromHandler:
      Pend(0);
      Log(Faultmask());
      Pend(1);
      Log(line1_runs);
      break;
    case kFaultmaskAcrossNmi:
      __asm volatile("cpsid f");
      SCB_ICSR = ICSR_PENDNMISET;
      __asm volatile("dsb\n isb");
      Log(nmi_runs);
      Log(Faultmask());
      Pend(1);
      Log(line1_runs);
      __asm volatile("cpsie f\n dsb\n isb");
      Log(line1_runs);
      break;
    case kBasepriLowBits:
      __asm volatile("msr basepri, %0" ::"r"(0x05));
      Log(Basepri());
      NVIC_IPR(1) = 0xFF;
      Log(NVIC_IPR(1));
      Pend(1);
      Log(line1_runs);
      break;
    default:
      break;
  }
  return 0;
}
