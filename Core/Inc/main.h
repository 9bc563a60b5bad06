// Entry point and the system-wide fatal stop.
#ifndef MAIN_H
#define MAIN_H

#include "stm32wbaxx_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

// Masks every maskable interrupt and stops for good; only a reset leaves it.
[[noreturn]] void Error_Handler(void);

void SystemClock_Config(void);

#ifdef __cplusplus
}
#endif

#endif  // MAIN_H
