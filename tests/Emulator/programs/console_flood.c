/* An image that prints on the console for as long as it runs, at LPUART1's fastest rate: the
   bound on what lte-sim keeps of a console, and the benchmark of its memory. */
#include "console.h"
#include "program.h"

#define BRR_MIN 0x300u /* the fastest divisor the LPUART takes */

int main(void) {
  ConsoleStart(BRR_MIN);
  static const char kLine[] = "console flood 0123456789 abcdefghijklmnopqrstuvwxyz\r\n";
  for (;;) {
    for (const char* c = kLine; *c != '\0'; ++c) {
      ConsolePut(*c);
    }
  }
  return 0;
}
