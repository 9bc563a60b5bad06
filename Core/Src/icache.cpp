// The instruction cache, direct-mapped. The associativity can only be chosen while the cache is
// off, so a second set-up fails in the vendor layer and ends in the fatal stop.
#include "icache.h"

#include "main.h"

void MX_ICACHE_Init(void) {
  if (HAL_ICACHE_ConfigAssociativityMode(ICACHE_1WAY) != HAL_OK) {
    Error_Handler();
  }
  if (HAL_ICACHE_Enable() != HAL_OK) {
    Error_Handler();
  }
}
