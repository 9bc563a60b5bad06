#include "Emulator/wba52/register_dump.h"

#include <cstdio>

namespace emu {

std::string FormatRegister(const RegisterValue& r) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08x 0x%08x ", r.address, r.value);
  return text + r.name;
}

void WriteRegisterDump(const Bus& bus, std::ostream& out) {
  for (const RegisterValue& r : bus.Registers()) {
    out << FormatRegister(r) << '\n';
  }
}

}  // namespace emu
