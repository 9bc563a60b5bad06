/* main entered with the FPU fully enabled (mode 1), not enabled (0) or half enabled (2). */
#include "program.h"

void BeforeMain(void) {
  if (test_mode == 1) {
    SCB_CPACR = 0xFu << 20;
  } else if (test_mode == 2) {
    SCB_CPACR = 0x3u << 20;
  }
}

int main(void) { return 0; }
