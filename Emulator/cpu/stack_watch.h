// Stack painting: at reset every word of the stack region gets a known pattern; the deepest word
// that no longer holds it marks the most stack the run ever used.
#ifndef EMU_STACK_WATCH_H
#define EMU_STACK_WATCH_H

#include <cstdint>

#include "Emulator/cpu/memory.h"

namespace emu {

struct StackRegion {
  uint32_t base;  // lowest address, where the main stack limit belongs
  uint32_t top;   // the initial stack pointer, one past the highest word
  uint32_t Size() const { return top - base; }
};

constexpr uint32_t kStackPaint = 0x5AA55AA5;

// Whether the region is word-aligned SRAM, as painting and measuring need it.
bool IsStackRegion(const Memory& memory, const StackRegion& stack);
// Throw std::invalid_argument when the region is not word-aligned SRAM.
void PaintStack(Memory& memory, const StackRegion& stack);
// Bytes between the top and the deepest word written since the painting.
uint32_t StackHighWater(const Memory& memory, const StackRegion& stack);

}  // namespace emu

#endif  // EMU_STACK_WATCH_H
