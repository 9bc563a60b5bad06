/* An image that prints on the console for as long as it runs, at LPUART1's fastest rate: the
   bound on what lte-sim keeps of a console, and the benchmark of its memory. */
#include "program.h"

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
#define BRR_MIN 0x300u /* the fastest divisor the LPUART takes */

int main(void) {
  /* PB11 is LPUART1_TX in alternate function 8. */
  RCC_AHB2ENR |= AHB2ENR_GPIOBEN;
  GPIOB_MODER = (GPIOB_MODER & ~(3u << 22)) | (2u << 22);
  GPIOB_AFRH = (GPIOB_AFRH & ~(0xFu << 12)) | (8u << 12);
  RCC_APB7ENR |= APB7ENR_LPUART1EN;
  LPUART1_BRR = BRR_MIN;
  LPUART1_CR1 = CR1_UE | CR1_TE;
  static const char kLine[] = "console flood 0123456789 abcdefghijklmnopqrstuvwxyz\r\n";
  for (;;) {
    for (const char* c = kLine; *c != '\0'; ++c) {
      while ((LPUART1_ISR & ISR_TXE) == 0) {
      }
      LPUART1_TDR = (uint8_t)*c;
    }
  }
  return 0;
}
