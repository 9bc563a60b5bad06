// What ends a run as a defect of the image: an access that no model answers, a fault exception,
// a failed check. The message names what happened, the address where known and the program
// counter (for an exception, the one its frame would hold).
#ifndef EMU_FAULT_H
#define EMU_FAULT_H

#include <cstdint>
#include <optional>
#include <string>

namespace emu {

struct Fault {
  std::string message;
  uint32_t pc = 0;
  std::optional<uint32_t> address;
};

std::string Hex(uint32_t value);

// "read of 4 bytes at 0x40000000: <why>, pc 0x08000124"
Fault AccessFault(bool write, unsigned size, uint32_t address, const std::string& why, uint32_t pc);
// "<name>: <what>[, address 0x...], stacked PC 0x08000124"
Fault ExceptionFault(const std::string& name, const std::string& what, uint32_t stacked_pc,
                     std::optional<uint32_t> address = std::nullopt);
// "<what>, pc 0x08000124"
Fault CheckFault(const std::string& what, uint32_t pc);

}  // namespace emu

#endif  // EMU_FAULT_H
