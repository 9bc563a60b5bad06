// Modem control lines and the status LED, all on port B.
#ifndef GPIO_H
#define GPIO_H

#include "stm32wbaxx_hal.h"

#define LTE_PWRKEY_Pin GPIO_PIN_15
#define LTE_PWRKEY_GPIO_Port GPIOB
#define LTE_ENABLE_Pin GPIO_PIN_4
#define LTE_ENABLE_GPIO_Port GPIOB
#define LTE_START_Pin GPIO_PIN_0
#define LTE_START_GPIO_Port GPIOB
#define LED_STATUS_Pin GPIO_PIN_7
#define LED_STATUS_GPIO_Port GPIOB

void MX_GPIO_Init(void);
void LEDStatus_Active(void);
void LEDStatus_Inactive(void);
void LTE_HardwarePowerUp(void);
void LTE_HardwarePowerDown(void);

#endif  // GPIO_H
