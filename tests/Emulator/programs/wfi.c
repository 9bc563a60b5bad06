/* The firmware's two endings with the tick still running: WFI in a loop under PRIMASK (the fatal
   stop, mode 1) and with interrupts enabled (the final idle, mode 2). */
#include "program.h"

int main(void) {
  StartTick(15999, 0xF0);
  if (test_mode == 1) {
    __asm volatile("cpsid i");
  }
  for (;;) {
    __asm volatile("wfi");
  }
}
