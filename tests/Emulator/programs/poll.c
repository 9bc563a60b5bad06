/* Waits for bit 0 of the test's status register at 0x40000000, as a transmitter's flag is waited
   for. Mode 0: a plain loop. 1: a loop that counts its passes in a register and gives up after
   1,000. 2: the same count kept on the stack alone. 3: a plain loop with the tick running. 4: a
   plain loop in an IT block. Each logs its count of passes (0 where it keeps none), then the status
   it ended with. */
#include "program.h"

#define STATUS REG32(0x40000000)
#define READY 1u
#define PASSES 1000u

static uint32_t CountInRegister(void) {
  uint32_t n = 0;
  while ((STATUS & READY) == 0 && n < PASSES) {
    ++n;
  }
  return n;
}

/* Only the stack tells one pass from the next: at the read every register and flag is the same. */
static uint32_t CountOnStack(void) {
  uint32_t n;
  __asm volatile(
      "sub sp, #8\n"
      "movs r1, #0\n"
      "str r1, [sp]\n"
      "1: ldr r1, [%[status]]\n"
      "lsls r1, r1, #31\n"
      "bne 2f\n"
      "ldr r1, [sp]\n"
      "adds r1, #1\n"
      "str r1, [sp]\n"
      "cmp r1, %[limit]\n"
      "mov.w r1, #0\n"
      "bcc 1b\n"
      "2: ldr %[n], [sp]\n"
      "add sp, #8\n"
      : [n] "=r"(n)
      : [status] "r"(&STATUS), [limit] "r"(PASSES)
      : "r1", "cc", "memory");
  return n;
}

/* A plain loop whose read, and the instruction after it, lie in an IT block. */
static void WaitInItBlock(void) {
  __asm volatile(
      "1: movs r2, #0\n"
      "cmp r2, #0\n"
      "itt eq\n"
      "ldreq r1, [%[status]]\n"
      "andeq r1, r1, #1\n"
      "cmp r1, #0\n"
      "beq 1b\n"
      :
      : [status] "r"(&STATUS)
      : "r1", "r2", "cc", "memory");
}

int main(void) {
  uint32_t passes = 0;
  switch (test_mode) {
    case 1:
      passes = CountInRegister();
      break;
    case 2:
      passes = CountOnStack();
      break;
    case 4:
      WaitInItBlock();
      break;
    case 3:
      StartTick(15999, 0xF0);
      /* fall through */
    default:
      while ((STATUS & READY) == 0) {
      }
      break;
  }
  Log(passes);
  Log(STATUS);
  SYST_CSR = 0;
  return 0;
}
