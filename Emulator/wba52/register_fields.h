// The names of the registers and of their fields, for people reading a register trace: taken from
// the constants of the register description (regs.h), whose names are the documentation's
// (kHseRdy is HSERDY), so that the trace and the code that sets a bit name it alike.
#ifndef EMU_REGISTER_FIELDS_H
#define EMU_REGISTER_FIELDS_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Platform/STM32WBA52/regs.h"

namespace emu {

struct NamedField {
  const char* name;
  wba52::Field field;
};

// One register of a block (every USART has the same), by its offset in the block.
struct RegisterFields {
  const char* block;  // "RCC", "USART", "GPIO", "SCB", ...
  uint32_t offset;
  const char* name;
  std::span<const NamedField> fields;
};

// The kind of block a model's bus name is one of: "USART1" and "LPUART1" are USARTs, "GPIOB" a
// GPIO port; any other name is its own kind.
std::string_view BlockKind(std::string_view model_name);
// The register at `offset` of a block of this kind, or nullptr.
const RegisterFields* FindRegister(std::string_view kind, uint32_t offset);
// The fields of `value` that are not zero, by name: a one-bit field by its name alone, a wider
// one as NAME=value ("SW=3"); separated by blanks.
std::string DescribeFields(const RegisterFields& reg, uint32_t value);

}  // namespace emu

#endif  // EMU_REGISTER_FIELDS_H
