/*
 * Routes each register access to the peripheral model that covers its address. Attach builds a
 * table of disjoint ranges sorted by base, and the binary search in Find depends on that order.
 * Read, Write and HoldsUntil look up the range, check that the access ends inside it and pass the
 * model an offset from its base. The table holds plain pointers, so a model must outlive its use
 * through the bus.
 */
#include "Emulator/cpu/bus.h"

#include <algorithm>
#include <stdexcept>

namespace emu {

void Peripheral::ListRegisters(uint32_t, const std::string&, std::vector<RegisterValue>&) const {}

void Peripheral::ListResetValues(uint32_t, const std::string&, std::vector<RegisterValue>&) const {}

Nanos Peripheral::HoldsUntil(uint32_t, unsigned) const { return 0; }

bool IsWordAccess(uint32_t offset, unsigned size) { return size == 4 && offset % 4 == 0; }

Access WordPeripheral::Read(uint32_t offset, unsigned size, uint32_t& value) {
  return IsWordAccess(offset, size) ? ReadWord(offset, value) : Access::kNotModelled;
}

Access WordPeripheral::Write(uint32_t offset, unsigned size, uint32_t value) {
  return IsWordAccess(offset, size) ? WriteWord(offset, value) : Access::kNotModelled;
}

namespace {

// Four bytes are a case of their own because shifting a 32-bit value by 32 is undefined; sizes 1
// and 2 give 0xFF and 0xFFFF.
uint32_t SubwordMask(unsigned size) { return size >= 4 ? ~0U : (1U << (8 * size)) - 1U; }

unsigned SubwordShift(uint32_t offset) { return 8U * (offset % 4U); }

}  // namespace

// Byte 0xAB at offset 2 into 0x11223344: shift 16, mask 0x00FF0000, result 0x11AB3344. Bits of
// value beyond the access size are masked off.
uint32_t MergeSubword(uint32_t word, uint32_t offset, unsigned size, uint32_t value) {
  const uint32_t mask = SubwordMask(size) << SubwordShift(offset);
  return (word & ~mask) | ((value << SubwordShift(offset)) & mask);
}

uint32_t ExtractSubword(uint32_t word, uint32_t offset, unsigned size) {
  return (word >> SubwordShift(offset)) & SubwordMask(size);
}

void Bus::Attach(uint32_t base, uint32_t size, std::string name, Peripheral& model) {
  // The end is computed in 64 bits, so a range may reach exactly 2^32 without wrapping to 0.
  const uint64_t end = uint64_t{base} + size;
  if (size == 0 || end > (uint64_t{1} << 32)) {
    throw std::invalid_argument("bus: empty or wrapping range for " + name);
  }
  // Ranges are half-open, so neighbours may touch. A throw here leaves the table unchanged.
  for (const Mapping& m : mappings_) {
    if (base < uint64_t{m.base} + m.size && m.base < end) {
      throw std::invalid_argument("bus: " + name + " overlaps " + m.name);
    }
  }
  const auto at = std::find_if(mappings_.begin(), mappings_.end(),
                               [base](const Mapping& m) { return m.base > base; });
  mappings_.insert(at, Mapping{base, size, std::move(name), &model});
}

// Only the last mapping that starts at or below the address can cover it, since ranges never
// overlap; the address may still lie in the gap behind it.
const Bus::Mapping* Bus::Find(uint32_t address) const {
  auto after = std::upper_bound(mappings_.begin(), mappings_.end(), address,
                                [](uint32_t a, const Mapping& m) { return a < m.base; });
  if (after == mappings_.begin()) {
    return nullptr;
  }
  const Mapping& m = *(after - 1);
  return address - m.base < m.size ? &m : nullptr;
}

Access Bus::Read(uint32_t address, unsigned size, uint32_t& value) {
  const Mapping* m = Find(address);
  // An access that starts inside but runs past the end is refused: 4 bytes at offset 0x3FE of a
  // 0x400 range end at 0x402.
  if (m == nullptr || address - m->base + size > m->size) {
    return Access::kNoRegister;
  }
  return m->model->Read(address - m->base, size, value);
}

Nanos Bus::HoldsUntil(uint32_t address, unsigned size) const {
  const Mapping* m = Find(address);
  if (m == nullptr || address - m->base + size > m->size) {
    return 0;
  }
  return m->model->HoldsUntil(address - m->base, size);
}

Access Bus::Write(uint32_t address, unsigned size, uint32_t value) {
  const Mapping* m = Find(address);
  if (m == nullptr || address - m->base + size > m->size) {
    return Access::kNoRegister;
  }
  return m->model->Write(address - m->base, size, value);
}

namespace {

void SortByAddress(std::vector<RegisterValue>& out) {
  // Stable, so entries with equal addresses keep the order in which they were listed.
  std::stable_sort(out.begin(), out.end(), [](const RegisterValue& a, const RegisterValue& b) {
    return a.address < b.address;
  });
}

}  // namespace

std::vector<RegisterValue> Bus::Registers() const {
  std::vector<RegisterValue> out;
  for (const Mapping& m : mappings_) {
    m.model->ListRegisters(m.base, m.name, out);
  }
  SortByAddress(out);
  return out;
}

std::vector<RegisterValue> Bus::ResetValues() const {
  std::vector<RegisterValue> out;
  for (const Mapping& m : mappings_) {
    m.model->ListResetValues(m.base, m.name, out);
  }
  SortByAddress(out);
  return out;
}

}  // namespace emu
