// System-level set-up that the vendor layer calls back from HAL_Init.
#include "main.h"

void HAL_MspInit(void) {
  __HAL_RCC_PWR_CLK_ENABLE();
  __HAL_RCC_HSEM_CLK_ENABLE();
  HAL_NVIC_SetPriority(HSEM_IRQn, 0, 0);
  HAL_NVIC_EnableIRQ(HSEM_IRQn);
}
