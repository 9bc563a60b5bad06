#include "Emulator/cpu/fault.h"

#include <cstdio>

namespace emu {

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

Fault AccessFault(bool write, unsigned size, uint32_t address, const std::string& why,
                  uint32_t pc) {
  const std::string access = std::string(write ? "write" : "read") + " of " + std::to_string(size) +
                             (size == 1 ? " byte" : " bytes");
  return Fault{access + " at " + Hex(address) + ": " + why + ", pc " + Hex(pc), pc, address};
}

Fault ExceptionFault(const std::string& name, const std::string& what, uint32_t stacked_pc,
                     std::optional<uint32_t> address) {
  std::string message = name + ": " + what;
  if (address) {
    message += ", address " + Hex(*address);
  }
  return Fault{message + ", stacked PC " + Hex(stacked_pc), stacked_pc, address};
}

Fault CheckFault(const std::string& what, uint32_t pc) {
  return Fault{what + ", pc " + Hex(pc), pc, std::nullopt};
}

}  // namespace emu
