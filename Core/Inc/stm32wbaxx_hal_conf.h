// Settings of the vendor layer for this board.
#ifndef STM32WBAXX_HAL_CONF_H
#define STM32WBAXX_HAL_CONF_H

#define HSE_VALUE 32000000U  // external crystal
#define HSI_VALUE 16000000U  // internal oscillator, the clock after reset
#define LSI_VALUE 32000U     // internal low-speed oscillator, the RTC clock

#define TICK_INT_PRIORITY 15U  // the millisecond tick pre-empts nothing
#define PREFETCH_ENABLE 1U

#endif  // STM32WBAXX_HAL_CONF_H
