/* PRIMASK and BASEPRI hold a pending interrupt back; it is taken right after they let it through.
 */
#include "program.h"

volatile uint32_t taken, stacked_pc;

__attribute__((naked)) void Irq0_Handler(void) { __asm volatile("mov r0, sp\n b Record"); }

void Record(const uint32_t* frame) {
  taken = taken + 1;
  stacked_pc = frame[6];
}

static void Spin(void) {
  for (volatile int i = 0; i < 10; ++i) {
  }
}

int main(void) {
  NVIC_IPR(0) = 0x80;
  NVIC_ISER0 = 1u;
  __asm volatile("cpsid i");
  NVIC_ISPR0 = 1u;
  Spin();
  Log(taken); /* 0: masked */
  __asm volatile(
      "cpsie i\n"
      ".global after_cpsie\n"
      "after_cpsie:\n"
      "nop");
  Log(taken); /* 1 */
  Log(stacked_pc);

  /* BASEPRI 0x40 masks priority 0x80 and below */
  __asm volatile("msr basepri, %0" ::"r"(0x40));
  NVIC_ISPR0 = 1u;
  Spin();
  Log(taken); /* still 1 */
  __asm volatile(
      "msr basepri, %0\n"
      ".global after_basepri\n"
      "after_basepri:\n"
      "nop" ::"r"(0));
  Log(taken); /* 2 */
  Log(stacked_pc);
  return 0;
}
