/* Exception frames as the handlers see them: a basic frame stacked from a stack pointer that needs
   4 bytes of padding, then an FP frame once the thread has used the FPU. */
#include "program.h"

volatile uint32_t sp_before, sp_after, control_after;
volatile uint32_t frame0_at, frame0_lr, frame0[8];
volatile uint32_t frame1_at, frame1_lr, frame1[26];
volatile uint32_t fp_after[16];

__attribute__((naked)) void Irq0_Handler(void) {
  __asm volatile("mov r0, sp\n mov r1, lr\n b Basic");
}
__attribute__((naked)) void Irq1_Handler(void) { __asm volatile("mov r0, sp\n mov r1, lr\n b Fp"); }

void Basic(const uint32_t* frame, uint32_t exc_return) {
  frame0_at = (uint32_t)frame;
  frame0_lr = exc_return;
  for (int i = 0; i < 8; ++i) {
    frame0[i] = frame[i];
  }
}

void Fp(const uint32_t* frame, uint32_t exc_return) {
  frame1_at = (uint32_t)frame;
  frame1_lr = exc_return;
  /* The handler uses the FPU too: the thread must get its registers back all the same. Its first
     FP instruction is also what stores the thread's (lazy stacking, FPCCR's reset value). */
  __asm volatile(
      "movs r2, #0x55\n"
      "vmov s0, r2\n vmov s1, r2\n vmov s2, r2\n vmov s3, r2\n"
      "vmov s4, r2\n vmov s5, r2\n vmov s6, r2\n vmov s7, r2\n"
      "vmov s8, r2\n vmov s9, r2\n vmov s10, r2\n vmov s11, r2\n"
      "vmov s12, r2\n vmov s13, r2\n vmov s14, r2\n vmov s15, r2\n" ::
          : "r2", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12",
            "s13", "s14", "s15");
  for (int i = 0; i < 26; ++i) {
    frame1[i] = frame[i];
  }
}

__attribute__((naked)) int main(void) {
  __asm volatile(
      "push {r4-r7, lr}\n"
      "mov r7, sp\n"
      "ldr r4, =0xE000E100\n"
      "movs r5, #3\n"
      "str r5, [r4]\n"
      /* SP = 4 mod 8: the frame needs padding */
      "mov r6, sp\n"
      "bic r6, r6, #7\n"
      "sub r6, r6, #4\n"
      "mov sp, r6\n"
      "ldr r4, =sp_before\n"
      "str r6, [r4]\n"
      "ldr r4, =0xE000E200\n"
      "movs r5, #1\n"
      "movs r0, #0xA0\n"
      "movs r1, #0xA1\n"
      "movs r2, #0xA2\n"
      "movs r3, #0xA3\n"
      "mov r12, #0xAC\n"
      "mov lr, #0xAE\n"
      "str r5, [r4]\n"
      ".global after_pend\n"
      "after_pend:\n"
      "mov r6, sp\n"
      "ldr r5, =sp_after\n"
      "str r6, [r5]\n"
      /* the thread's FP context: s0..s15 = 0x101..0x110 */
      "movw r0, #0x101\n vmov s0, r0\n adds r0, #1\n vmov s1, r0\n adds r0, #1\n vmov s2, r0\n"
      "adds r0, #1\n vmov s3, r0\n adds r0, #1\n vmov s4, r0\n adds r0, #1\n vmov s5, r0\n"
      "adds r0, #1\n vmov s6, r0\n adds r0, #1\n vmov s7, r0\n adds r0, #1\n vmov s8, r0\n"
      "adds r0, #1\n vmov s9, r0\n adds r0, #1\n vmov s10, r0\n adds r0, #1\n vmov s11, r0\n"
      "adds r0, #1\n vmov s12, r0\n adds r0, #1\n vmov s13, r0\n adds r0, #1\n vmov s14, r0\n"
      "adds r0, #1\n vmov s15, r0\n"
      "movs r5, #2\n"
      "str r5, [r4]\n"
      ".global after_fp_pend\n"
      "after_fp_pend:\n"
      "ldr r4, =fp_after\n"
      "vstmia r4, {s0-s15}\n"
      "mrs r6, control\n"
      "ldr r4, =control_after\n"
      "str r6, [r4]\n"
      "mov sp, r7\n"
      "movs r0, #0\n"
      "pop {r4-r7, pc}\n"
      ".ltorg\n");
}
