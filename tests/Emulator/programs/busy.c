/* Busy waiting for the speed benchmark: mode 0 counts in registers, mode 1 polls the tick. */
#include "program.h"

int main(void) {
  if (test_mode == 1) {
    StartTick(15999, 0xF0);
    for (;;) {
      (void)HAL_GetTick();
    }
  }
  __asm volatile(
      "1: adds r0, #1\n"
      "subs r1, #1\n"
      "b 1b\n");
  return 0;
}
