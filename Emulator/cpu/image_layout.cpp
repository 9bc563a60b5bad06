#include "Emulator/cpu/image_layout.h"

#include <algorithm>
#include <bit>

#include "Emulator/cpu/fault.h"
#include "Emulator/cpu/memory.h"

namespace emu {

namespace {

// MSR MSPLIM, Rn: 0xF38n 0x880A.
bool IsMsplimWrite(uint16_t first, uint16_t second) {
  return (first & 0xFFF0) == 0xF380 && second == 0x880A;
}

// MRS Rd, BASEPRI: 0xF3EF 0x8d11.
bool IsBasepriRead(uint16_t first, uint16_t second) {
  return first == 0xF3EF && (second & 0xF0FF) == 0x8011;
}

uint16_t HalfwordAt(const std::vector<uint8_t>& bytes, std::size_t i) {
  return static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8);
}

}  // namespace

ImageLayout::ImageLayout(const ElfImage& image, const LayoutSymbols& symbols)
    : flash(image.Flash()) {
  const Memory memory;
  std::vector<Range> sram_ranges;
  for (const LoadSegment& s : image.Segments()) {
    if (memory.Sram().Contains(s.address, s.mem_size)) {
      sram_ranges.emplace_back(s.address, s.address + s.mem_size);
    }
    // The loader has placed the contents in flash.
    const std::size_t at = s.file_size == 0 ? 0 : s.load_address - Memory::kFlashBase;
    for (std::size_t i = at; i + 3 < at + s.file_size; i += 2) {
      const uint16_t first = HalfwordAt(flash, i);
      const uint16_t second = HalfwordAt(flash, i + 2);
      if (IsMsplimWrite(first, second) || IsBasepriRead(first, second)) {
        register_sites.push_back(Memory::kFlashBase + static_cast<uint32_t>(i));
      }
    }
  }
  if (const auto tick = image.Address(symbols.tick_function)) {
    tick_function = *tick;
  }
  main_function = image.Address(symbols.main_function);
  const auto base = image.Address(symbols.stack_base);
  const auto top = image.Address(symbols.stack_top);
  const uint32_t initial_sp = static_cast<uint32_t>(flash[0] | flash[1] << 8 | flash[2] << 16 |
                                                    static_cast<uint32_t>(flash[3]) << 24);
  if (base) {
    stack = StackRegion{*base, top ? *top : initial_sp};
    // The symbols come from the file: wrong ones make it no image for the chip.
    if (!IsStackRegion(memory, *stack)) {
      throw ImageError("the stack from " + symbols.stack_base + " (" + Hex(stack->base) + ") to " +
                       (top ? symbols.stack_top : "the initial SP") + " (" + Hex(stack->top) +
                       ") is not word-aligned SRAM");
    }
  }
  // Stores to static data count as progress for the idle-poll skip; stores to the stack do not.
  for (const auto& [begin, end] : sram_ranges) {
    if (stack && stack->base < end && begin < stack->top) {
      if (begin < stack->base) {
        static_data.emplace_back(begin, stack->base);
      }
      if (stack->top < end) {
        static_data.emplace_back(stack->top, end);
      }
    } else {
      static_data.emplace_back(begin, end);
    }
  }
  MarkItBlocks();
}

void ImageLayout::MarkItBlocks() {
  it_blocks_.assign(flash.size() / 2, false);
  for (std::size_t i = 0; i < it_blocks_.size(); ++i) {
    const unsigned mask = flash[2 * i] & 0xFU;
    if (flash[2 * i + 1] != 0xBF || mask == 0) {
      continue;  // IT is 0xBFxy with a mask y of 1 to 4 instructions
    }
    const auto count = static_cast<std::size_t>(4 - std::countr_zero(mask));
    const std::size_t end = std::min(it_blocks_.size(), i + 1 + 2 * count);
    std::fill(it_blocks_.begin() + static_cast<std::ptrdiff_t>(i),
              it_blocks_.begin() + static_cast<std::ptrdiff_t>(end), true);
  }
}

bool ImageLayout::MayBeInItBlock(uint64_t address) const {
  const uint64_t offset = address - Memory::kFlashBase;
  return address < Memory::kFlashBase || offset / 2 >= it_blocks_.size() || it_blocks_[offset / 2];
}

bool ImageLayout::IsStaticData(uint32_t address) const {
  return std::any_of(static_data.begin(), static_data.end(),
                     [&](const Range& r) { return address >= r.first && address < r.second; });
}

}  // namespace emu
