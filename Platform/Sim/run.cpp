#include "run.h"

// The firmware's main, renamed when the host build archives it.
extern "C" int firmware_main(void);

namespace sim {

Ending RunFirmware() {
  try {
    firmware_main();
  } catch (const Parked& parked) {
    return parked.how;
  }
  // The firmware's main never returns; if it did, it would leave nothing running.
  return Ending::kIdle;
}

}  // namespace sim
