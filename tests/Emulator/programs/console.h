/* The test images' console: LPUART1 sending 8N1 on PB11, its alternate function 8. */
#ifndef EMU_TEST_CONSOLE_H
#define EMU_TEST_CONSOLE_H

#include <stdint.h>

#include "scs.h"

#define RCC_AHB2ENR REG32(0x46020C00 + 0x08C)
#define RCC_APB7ENR REG32(0x46020C00 + 0x0A8)
#define GPIOB 0x42020400u
#define GPIOB_MODER REG32(GPIOB + 0x00)
#define GPIOB_AFRH REG32(GPIOB + 0x24)
#define LPUART1_CR1 REG32(0x46002400 + 0x00)
#define LPUART1_BRR REG32(0x46002400 + 0x0C)
#define LPUART1_ISR REG32(0x46002400 + 0x1C)
#define LPUART1_TDR REG32(0x46002400 + 0x28)

#define AHB2ENR_GPIOBEN (1u << 1)
#define APB7ENR_LPUART1EN (1u << 6)
#define CR1_UE (1u << 0)
#define CR1_TE (1u << 3)
#define ISR_TXE (1u << 7)
#define ISR_TC (1u << 6)

/* The pin in its alternate function, and the port sending with divisor `brr` (256 x 16 MHz over
   the baud rate). */
static inline void ConsoleStart(uint32_t brr) {
  RCC_AHB2ENR |= AHB2ENR_GPIOBEN;
  GPIOB_MODER = (GPIOB_MODER & ~(3u << 22)) | (2u << 22);
  GPIOB_AFRH = (GPIOB_AFRH & ~(0xFu << 12)) | (8u << 12);
  RCC_APB7ENR |= APB7ENR_LPUART1EN;
  LPUART1_BRR = brr;
  LPUART1_CR1 = CR1_UE | CR1_TE;
}

/* `c` once the transmit register is empty. */
static inline void ConsolePut(char c) {
  while ((LPUART1_ISR & ISR_TXE) == 0) {
  }
  LPUART1_TDR = (uint8_t)c;
}

#endif
