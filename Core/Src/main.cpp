// Entry point: brings the microcontroller up in a fixed order, runs the connectivity test once,
// reports the verdict, switches the modem off and idles.
#include "main.h"

#include <cstdio>

#include "gpio.h"
#include "icache.h"
#include "lte_comms.h"
#include "rtc.h"
#include "usart.h"

int main(void) {
  HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_LPUART1_UART_Init();  // nothing may be printed before this point
  MX_USART1_UART_Init();
  MX_RTC_Init();
  MX_ICACHE_Init();

  if (Network_Init() == 0) {
    printf(" >>> Initialize MQTT Connection\r\n\r\n");
  } else {
    printf("No Network Connection Available -- Proceed to Mode 2\r\n");
  }

  LTE_HardwarePowerDown();
  printf("LTE TEST DONE\r\n");

  // The tick and the modem link's receive interrupt keep running; nothing reads them any more.
  while (true) {
    __WFI();
  }
}

void SystemClock_Config(void) {
  if (HAL_PWREx_ControlVoltageScaling(PWR_REGULATOR_VOLTAGE_SCALE1) != HAL_OK) {
    Error_Handler();
  }

  // 32 MHz crystal / 2 = 16 MHz into PLL1, x8 = 128 MHz VCO, /2 = 64 MHz on P, Q and R.
  RCC_OscInitTypeDef osc = {};
  osc.OscillatorType = RCC_OSCILLATORTYPE_HSE | RCC_OSCILLATORTYPE_LSI;
  osc.HSEState = RCC_HSE_ON;
  osc.HSEDiv = RCC_HSE_DIV1;
  osc.LSIState = RCC_LSI_ON;
  osc.LSIDiv = RCC_LSI_DIV1;
  osc.PLL1.PLLState = RCC_PLL_ON;
  osc.PLL1.PLLSource = RCC_PLLSOURCE_HSE;
  osc.PLL1.PLLM = 2;
  osc.PLL1.PLLN = 8;
  osc.PLL1.PLLP = 2;
  osc.PLL1.PLLQ = 2;
  osc.PLL1.PLLR = 2;
  osc.PLL1.PLLFractional = 0;
  if (HAL_RCC_OscConfig(&osc) != HAL_OK) {
    Error_Handler();
  }

  // SYSCLK from PLL1 R; every bus at 64 MHz except AHB5 at 32 MHz.
  RCC_ClkInitTypeDef clk = {};
  clk.ClockType = RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 |
                  RCC_CLOCKTYPE_PCLK2 | RCC_CLOCKTYPE_PCLK7 | RCC_CLOCKTYPE_HCLK5;
  clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
  clk.AHBCLKDivider = RCC_SYSCLK_DIV1;
  clk.APB1CLKDivider = RCC_HCLK_DIV1;
  clk.APB2CLKDivider = RCC_HCLK_DIV1;
  clk.APB7CLKDivider = RCC_HCLK_DIV1;
  clk.AHB5_PLL1_CLKDivider = RCC_SYSCLK_PLL1_DIV2;
  clk.AHB5_HSEHSI_CLKDivider = RCC_SYSCLK_HSEHSI_DIV1;
  if (HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_1) != HAL_OK) {
    Error_Handler();
  }
}

void Error_Handler(void) {
  __disable_irq();
  while (true) {
    __WFI();
  }
}
