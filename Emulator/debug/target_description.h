// What GDB is told of the target: the registers (the M-profile core, the FPU and the system
// registers, in the order of the 'g' packet) and the memory map (flash as flash, SRAM as RAM, the
// peripheral and system windows as RAM that is read without side effects).
#ifndef EMU_DEBUG_TARGET_DESCRIPTION_H
#define EMU_DEBUG_TARGET_DESCRIPTION_H

#include <span>
#include <string>

namespace emu::debug {

struct TargetRegister {
  const char* name;
  int bits;          // 32, or 64 for the FPU's d registers
  int unicorn_id;    // UC_ARM_REG_*; -1 for MSPLIM, which Unicorn has no id for
  const char* type;  // the description's type
  const char* feature;
};

// In GDB's numbering: index = register number.
std::span<const TargetRegister> TargetRegisters();
std::string TargetXml();
std::string MemoryMapXml();

}  // namespace emu::debug

#endif  // EMU_DEBUG_TARGET_DESCRIPTION_H
