// Modem control lines and the status LED. The module keeps no state: the pins hold it.
#include "gpio.h"

#include <cstdio>

namespace {

constexpr uint16_t kAllLines = LTE_START_Pin | LTE_ENABLE_Pin | LED_STATUS_Pin | LTE_PWRKEY_Pin;

constexpr int kBootBlinks = 12;
constexpr uint32_t kBlinkHalfPeriodMs = 500;
constexpr int kShutdownSeconds = 30;

void Write(uint16_t pin, GPIO_PinState state) { HAL_GPIO_WritePin(GPIOB, pin, state); }

}  // namespace

void MX_GPIO_Init(void) {
  __HAL_RCC_GPIOB_CLK_ENABLE();
  __HAL_RCC_GPIOA_CLK_ENABLE();
  __HAL_RCC_GPIOC_CLK_ENABLE();

  // Levels first, then the output drivers, so that no line ever shows a high level at start.
  HAL_GPIO_WritePin(GPIOB, kAllLines, GPIO_PIN_RESET);

  GPIO_InitTypeDef init = {};
  init.Pin = kAllLines;
  init.Mode = GPIO_MODE_OUTPUT_PP;
  init.Pull = GPIO_NOPULL;
  init.Speed = GPIO_SPEED_FREQ_LOW;
  HAL_GPIO_Init(GPIOB, &init);
}

void LEDStatus_Active(void) { Write(LED_STATUS_Pin, GPIO_PIN_SET); }

void LEDStatus_Inactive(void) { Write(LED_STATUS_Pin, GPIO_PIN_RESET); }

void LTE_HardwarePowerUp(void) {
  Write(LTE_ENABLE_Pin, GPIO_PIN_SET);
  printf(" --- QUECTEL EG91 Power Up ---\r\n");

  Write(LTE_PWRKEY_Pin, GPIO_PIN_RESET);
  Write(LTE_START_Pin, GPIO_PIN_RESET);
  HAL_Delay(100);

  // Power-key pulse of 550 ms; the start pulse covers its first 200 ms.
  Write(LTE_START_Pin, GPIO_PIN_SET);
  Write(LTE_PWRKEY_Pin, GPIO_PIN_SET);
  HAL_Delay(200);
  Write(LTE_START_Pin, GPIO_PIN_RESET);
  HAL_Delay(350);
  Write(LTE_PWRKEY_Pin, GPIO_PIN_RESET);
  HAL_Delay(100);

  // The module needs about 12 s to boot; blink meanwhile.
  for (int i = 0; i < kBootBlinks; ++i) {
    LEDStatus_Active();
    HAL_Delay(kBlinkHalfPeriodMs);
    LEDStatus_Inactive();
    HAL_Delay(kBlinkHalfPeriodMs);
  }
}

void LTE_HardwarePowerDown(void) {
  printf(" --- QUECTEL EG91 Shut Down --- \r\n");

  // A power-key pulse of at least 650 ms while on switches the module off.
  Write(LTE_PWRKEY_Pin, GPIO_PIN_RESET);
  HAL_Delay(100);
  Write(LTE_PWRKEY_Pin, GPIO_PIN_SET);
  HAL_Delay(700);
  Write(LTE_PWRKEY_Pin, GPIO_PIN_RESET);

  // The module takes up to 30 s to detach and shut down; the LED stays on meanwhile.
  LEDStatus_Active();
  for (int i = 0; i < kShutdownSeconds; ++i) {
    HAL_Delay(1000);
  }
  LEDStatus_Inactive();
}
