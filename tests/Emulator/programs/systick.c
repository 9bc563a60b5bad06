/* SysTick at RELOAD 15999 on the core clock; COUNTFLAG after a tick and after a read. The tick
   runs until the test's time limit. */
#include "program.h"

volatile uint32_t countflag[2];

int main(void) {
  StartTick(15999, 0xF0);
  while (uwTick < 2) {
  }
  (void)SYST_CSR;
  const uint32_t t = uwTick;
  while (uwTick == t) {
  }
  countflag[0] = SYST_CSR & SYST_COUNTFLAG; /* counted to 0 since the last read */
  countflag[1] = SYST_CSR & SYST_COUNTFLAG; /* that read cleared it */
  for (;;) {
    (void)HAL_GetTick();
  }
}
