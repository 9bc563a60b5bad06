// Volatile access to the registers that regs.h describes. Target only: the register description
// stays plain data so that the host can build it too.
#ifndef WBA52_MMIO_H
#define WBA52_MMIO_H

#include <cstdint>

namespace wba52::mmio {

inline volatile uint32_t& Word(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}

inline volatile uint8_t& Byte(uint32_t address) {
  return *reinterpret_cast<volatile uint8_t*>(address);
}

inline uint32_t Read(uint32_t base, uint32_t offset) { return Word(base + offset); }

inline void Write(uint32_t base, uint32_t offset, uint32_t value) { Word(base + offset) = value; }

// Read-modify-write: the bits of `clear` are cleared, then those of `set` are set.
inline void Modify(uint32_t base, uint32_t offset, uint32_t clear, uint32_t set) {
  volatile uint32_t& reg = Word(base + offset);
  reg = (reg & ~clear) | set;
}

inline void Set(uint32_t base, uint32_t offset, uint32_t bits) { Modify(base, offset, 0, bits); }

inline void Clear(uint32_t base, uint32_t offset, uint32_t bits) { Modify(base, offset, bits, 0); }

inline bool AllSet(uint32_t base, uint32_t offset, uint32_t bits) {
  return (Read(base, offset) & bits) == bits;
}

}  // namespace wba52::mmio

#endif  // WBA52_MMIO_H
