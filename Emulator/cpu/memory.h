// The chip's memories as host buffers: flash at 0x08000000 and SRAM at 0x20000000, sized for the
// STM32WBA52CE. The core maps them directly; the loader, the exception frames and the stack watch
// read and write them here.
#ifndef EMU_MEMORY_H
#define EMU_MEMORY_H

#include <cstdint>
#include <span>
#include <vector>

#include "Platform/STM32WBA52/regs.h"

namespace emu {

struct MemoryRegion {
  uint32_t base;
  std::vector<uint8_t> bytes;

  uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
  bool Contains(uint32_t address, uint32_t length) const {
    return address >= base && length <= Size() && address - base <= Size() - length;
  }
};

class Memory {
 public:
  static constexpr uint32_t kFlashBase = wba52::mem::kFlashBase;
  static constexpr uint32_t kFlashSize = wba52::mem::kFlashSize;
  static constexpr uint32_t kSramBase = wba52::mem::kSramBase;
  static constexpr uint32_t kSramSize = wba52::mem::kSramSize;

  Memory();

  MemoryRegion& Flash() { return flash_; }
  MemoryRegion& Sram() { return sram_; }
  const MemoryRegion& Flash() const { return flash_; }
  const MemoryRegion& Sram() const { return sram_; }

  // Little-endian words and byte spans, in flash or SRAM; false outside both. Writes reach SRAM
  // only, as the core's stores do.
  bool Read32(uint32_t address, uint32_t& value) const;
  bool Write32(uint32_t address, uint32_t value);
  bool Read(uint32_t address, std::span<uint8_t> out) const;
  // Whole runs of words, as an exception frame is stacked and unstacked: false, with nothing
  // read or written, unless all of them lie in SRAM.
  bool WriteWords(uint32_t address, std::span<const uint32_t> words);
  bool ReadWords(uint32_t address, std::span<uint32_t> out) const;

 private:
  const MemoryRegion* Find(uint32_t address, uint32_t length) const;

  MemoryRegion flash_;
  MemoryRegion sram_;
};

}  // namespace emu

#endif  // EMU_MEMORY_H
