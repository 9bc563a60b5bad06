/* Nesting: SysTick at priority 15 pends line 0 (priority 0), which pre-empts it at once; line 0
   pends line 1 (priority 8), which waits for line 0 to return and then pre-empts the tick handler
   before that goes on. Every handler logs its IPSR; the interrupts also log their EXC_RETURN. */
#include "program.h"

static void OnTick(void) {
  if (uwTick != 1) {
    return;
  }
  Log(0x5100 | Ipsr());
  NVIC_ISPR0 = 1u << 0;
  Log(0x5200 | Ipsr());
}

__attribute__((naked)) void Irq0_Handler(void) { __asm volatile("mov r0, lr\n b Irq0"); }
__attribute__((naked)) void Irq1_Handler(void) { __asm volatile("mov r0, lr\n b Irq1"); }

void Irq0(uint32_t exc_return) {
  Log(0x1000 | Ipsr());
  Log(exc_return);
  NVIC_ISPR0 = 1u << 1;
  Log(0x1100 | Ipsr());
}

void Irq1(uint32_t exc_return) {
  Log(0x2000 | Ipsr());
  Log(exc_return);
}

int main(void) {
  NVIC_IPR(0) = 0x00;
  NVIC_IPR(1) = 0x80;
  NVIC_ISER0 = 3u;
  tick_hook = OnTick;
  StartTick(999, 0xF0);
  while (log_count < 7) {
  }
  SYST_CSR = 0;
  return 0;
}
