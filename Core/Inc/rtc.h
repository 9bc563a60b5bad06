// The RTC, counting from the low-speed internal oscillator, with its wake-up timer running.
#ifndef RTC_H
#define RTC_H

#include "stm32wbaxx_hal.h"

extern RTC_HandleTypeDef hrtc;

void MX_RTC_Init(void);

#endif  // RTC_H
