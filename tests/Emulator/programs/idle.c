/* Busy waits on the tick, as the firmware's delays are, and a wait for the board's interrupt on
   line 0 with a time-out; then the final idle. */
#include "program.h"

volatile uint32_t ticks_seen[6];
volatile uint32_t irq_tick, irq_count;

void Irq0_Handler(void) {
  irq_count = irq_count + 1;
  irq_tick = uwTick;
}

int main(void) {
  NVIC_ISER0 = 1u;
  StartTick(15999, 0xF0);
  for (int i = 0; i < 5; ++i) {
    Delay(2);
    ticks_seen[i] = uwTick;
  }
  const uint32_t start = HAL_GetTick();
  while (irq_count == 0 && HAL_GetTick() - start < 100) {
  }
  ticks_seen[5] = HAL_GetTick();
  SYST_CSR = 0;
  return 0;
}
