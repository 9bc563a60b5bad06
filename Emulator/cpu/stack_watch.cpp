#include "Emulator/cpu/stack_watch.h"

#include <stdexcept>

namespace emu {

namespace {

void Check(const Memory& memory, const StackRegion& stack) {
  if (!IsStackRegion(memory, stack)) {
    throw std::invalid_argument("stack region is not word-aligned SRAM");
  }
}

}  // namespace

bool IsStackRegion(const Memory& memory, const StackRegion& stack) {
  return stack.top >= stack.base && stack.base % 4 == 0 && stack.top % 4 == 0 &&
         memory.Sram().Contains(stack.base, stack.Size());
}

void PaintStack(Memory& memory, const StackRegion& stack) {
  Check(memory, stack);
  for (uint32_t a = stack.base; a < stack.top; a += 4) {
    (void)memory.Write32(a, kStackPaint);
  }
}

uint32_t StackHighWater(const Memory& memory, const StackRegion& stack) {
  Check(memory, stack);
  uint32_t a = stack.base;
  uint32_t word = 0;
  while (a < stack.top && memory.Read32(a, word) && word == kStackPaint) {
    a += 4;
  }
  return stack.top - a;
}

}  // namespace emu
