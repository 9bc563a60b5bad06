// lte-sim's exit statuses, as its --help lists them.
#ifndef TOOLS_EXIT_STATUS_H
#define TOOLS_EXIT_STATUS_H

namespace tools {

constexpr int kExitPositive = 0;     // " >>> Initialize MQTT Connection"
constexpr int kExitNoNetwork = 1;    // "No Network Connection Available -- Proceed to Mode 2"
constexpr int kExitFatal = 2;        // the fatal stop
constexpr int kExitIncomplete = 3;   // time limit reached, or parked without a verdict
constexpr int kExitUsage = 64;       // bad command line
constexpr int kExitBadInput = 65;    // a scenario or replay file is not valid
constexpr int kExitNoInput = 66;     // a scenario or replay file cannot be read
constexpr int kExitInternal = 70;    // a fault of lte-sim itself
constexpr int kExitCantCreate = 73;  // an output file could not be written
// kExitPortFailed (74) and kExitInterrupted (130) are the serial port's (serial_peer.h).

}  // namespace tools

#endif  // TOOLS_EXIT_STATUS_H
