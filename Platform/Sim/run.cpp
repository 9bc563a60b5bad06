#include "Platform/Sim/run.h"

#include "firmware_if.h"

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
