// Runs the host build of the firmware on the HAL-level board from its reset entry until it parks.
#ifndef SIM_RUN_H
#define SIM_RUN_H

#include "Engine/scheduler.h"

namespace sim {

// Calls the firmware's entry point and returns how it ended. The board must have been reset.
Ending RunFirmware();

}  // namespace sim

#endif  // SIM_RUN_H
