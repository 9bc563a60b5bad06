// The RTC runs from the 32 kHz internal oscillator. Nothing reads it yet; it is set up so that the
// calendar and the wake-up timer are running for the stages that follow this test.
#include "rtc.h"

#include "main.h"

RTC_HandleTypeDef hrtc;

void MX_RTC_Init(void) {
  // 32000 Hz / (127 + 1) / (255 + 1): a calendar step of about 1.024 s.
  hrtc.Instance = RTC;
  hrtc.Init.HourFormat = RTC_HOURFORMAT_24;
  hrtc.Init.AsynchPrediv = 127;
  hrtc.Init.SynchPrediv = 255;
  hrtc.Init.OutPut = RTC_OUTPUT_DISABLE;
  hrtc.Init.OutPutRemap = RTC_OUTPUT_REMAP_NONE;
  hrtc.Init.OutPutPolarity = RTC_OUTPUT_POLARITY_HIGH;
  hrtc.Init.OutPutType = RTC_OUTPUT_TYPE_PUSHPULL;
  hrtc.Init.OutPutPullUp = RTC_OUTPUT_PULLUP_NONE;
  hrtc.Init.BinMode = RTC_BINARY_NONE;
  if (HAL_RTC_Init(&hrtc) != HAL_OK) {
    Error_Handler();
  }

  RTC_PrivilegeStateTypeDef privilege = {};  // no part needs privileged access
  if (HAL_RTCEx_PrivilegeModeSet(&hrtc, &privilege) != HAL_OK) {
    Error_Handler();
  }

  // Counter 0 on RTC clock / 16: the flag is set every 0.5 ms; no interrupt is wanted.
  if (HAL_RTCEx_SetWakeUpTimer(&hrtc, 0, RTC_WAKEUPCLOCK_RTCCLK_DIV16) != HAL_OK) {
    Error_Handler();
  }
}

void HAL_RTC_MspInit(RTC_HandleTypeDef *rtcHandle) {
  if (rtcHandle->Instance != RTC) {
    return;
  }
  RCC_PeriphCLKInitTypeDef clk = {};
  clk.PeriphClockSelection = RCC_PERIPHCLK_RTC;
  clk.RTCClockSelection = RCC_RTCCLKSOURCE_LSI;
  if (HAL_RCCEx_PeriphCLKConfig(&clk) != HAL_OK) {
    Error_Handler();
  }
  __HAL_RCC_RTCAPB_CLK_ENABLE();
}
