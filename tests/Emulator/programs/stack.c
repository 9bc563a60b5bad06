/* A known depth of stack: a 256-byte local array filled, below main's frame. */
#include "program.h"

volatile uint32_t deepest_sp;

__attribute__((noinline)) static void Deep(void) {
  volatile uint32_t buf[64];
  for (int i = 0; i < 64; ++i) {
    buf[i] = (uint32_t)i;
  }
  deepest_sp = Sp();
  Log(buf[63]);
}

int main(void) {
  Deep();
  return 0;
}
