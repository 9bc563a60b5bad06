// The firmware's static storage at power-on, as the chip's start-up code leaves it: .bss zeroed,
// .data copied from its initial values. The host build gathers the firmware's .data and .bss
// into the sections fw_data and fw_bss (cmake/firmware_archive.cmake), whose bounds the linker
// provides, so every global of the firmware is covered, however many it has.
#ifndef SIM_FIRMWARE_STATICS_H
#define SIM_FIRMWARE_STATICS_H

#include <cstddef>

namespace sim {

void ResetFirmwareStatics();

// Sizes of the two sections, for the tests.
size_t FirmwareDataSize();
size_t FirmwareBssSize();

}  // namespace sim

#endif  // SIM_FIRMWARE_STATICS_H
