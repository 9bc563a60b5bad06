/* An image that prints a few lines on the console at 115200 baud, waiting on LPUART1's transmit
   flag for each character (about 460 passes of the loop each), then idles: runs with and
   without the skips must be the same. */
#include "console.h"
#include "program.h"

#define BRR_115200 35556u /* 256 x 16 MHz / 115200 */
#define LINES 5

int main(void) {
  ConsoleStart(BRR_115200);
  static const char kLine[] = "waiting on the transmit flag\r\n";
  for (int line = 0; line < LINES; ++line) {
    for (const char* c = kLine; *c != '\0'; ++c) {
      ConsolePut(*c);
    }
  }
  while ((LPUART1_ISR & ISR_TC) == 0) {
  }
  return 0;
}
