#include "Emulator/cpu/memory.h"

#include <cstring>

namespace emu {

Memory::Memory()
    : flash_{kFlashBase, std::vector<uint8_t>(kFlashSize, 0xFF)},  // erased flash reads all ones
      sram_{kSramBase, std::vector<uint8_t>(kSramSize, 0)} {}

const MemoryRegion* Memory::Find(uint32_t address, uint32_t length) const {
  if (flash_.Contains(address, length)) {
    return &flash_;
  }
  if (sram_.Contains(address, length)) {
    return &sram_;
  }
  return nullptr;
}

bool Memory::Read32(uint32_t address, uint32_t& value) const {
  const MemoryRegion* r = Find(address, 4);
  if (r == nullptr) {
    return false;
  }
  const uint8_t* p = r->bytes.data() + (address - r->base);
  value = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  return true;
}

bool Memory::Write32(uint32_t address, uint32_t value) {
  return WriteWords(address, std::span<const uint32_t>(&value, 1));
}

bool Memory::WriteWords(uint32_t address, std::span<const uint32_t> words) {
  const auto length = static_cast<uint32_t>(4 * words.size());
  if (!sram_.Contains(address, length)) {
    return false;
  }
  uint8_t* p = sram_.bytes.data() + (address - sram_.base);
  for (const uint32_t w : words) {
    for (int i = 0; i < 4; ++i) {
      *p++ = static_cast<uint8_t>(w >> (8 * i));
    }
  }
  return true;
}

bool Memory::ReadWords(uint32_t address, std::span<uint32_t> out) const {
  if (!sram_.Contains(address, static_cast<uint32_t>(4 * out.size()))) {
    return false;
  }
  const uint8_t* p = sram_.bytes.data() + (address - sram_.base);
  for (uint32_t& w : out) {
    w = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    p += 4;
  }
  return true;
}

bool Memory::Read(uint32_t address, std::span<uint8_t> out) const {
  const MemoryRegion* r = Find(address, static_cast<uint32_t>(out.size()));
  if (r == nullptr) {
    return false;
  }
  std::memcpy(out.data(), r->bytes.data() + (address - r->base), out.size());
  return true;
}

}  // namespace emu
