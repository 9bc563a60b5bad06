// The register dump at the end of a run: one line per modelled register, sorted by address,
// "0xADDRESS 0xVALUE NAME", e.g. "0x40013800 0x0000002d USART1.CR1".
#ifndef EMU_REGISTER_DUMP_H
#define EMU_REGISTER_DUMP_H

#include <ostream>
#include <string>
#include <vector>

#include "Emulator/cpu/bus.h"

namespace emu {

std::string FormatRegister(const RegisterValue& r);
// Every register of every model on `bus`.
void WriteRegisterDump(const Bus& bus, std::ostream& out);

}  // namespace emu

#endif  // EMU_REGISTER_DUMP_H
