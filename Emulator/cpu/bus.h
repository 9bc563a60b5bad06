// The register bus: every peripheral model answers the accesses to its address range, and an
// access that no model answers ends the run with a report, so a wrong base address, offset or
// access size never passes silently.
//
// A model registers itself with Attach(base, size, name, model). Offsets it sees are from its
// base; sizes are 1, 2 or 4 bytes. It answers kNoRegister for an offset where it has no register
// (reported like an address no model covers) and kNotModelled for an access it understands but
// does not model (a value or an access size the emulator cannot honour).
#ifndef EMU_BUS_H
#define EMU_BUS_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Emulator/cpu/timeline.h"

namespace emu {

enum class Access { kOk, kNoRegister, kNotModelled };

// One register as it reads now, for the register dump at the end of a run.
struct RegisterValue {
  uint32_t address;
  uint32_t value;
  std::string name;  // e.g. "SCB.VTOR"
  bool operator==(const RegisterValue&) const = default;
};

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual Access Read(uint32_t offset, unsigned size, uint32_t& value) = 0;
  virtual Access Write(uint32_t offset, unsigned size, uint32_t value) = 0;
  // Appends every register the model keeps (addresses from `base`); none by default.
  virtual void ListRegisters(uint32_t base, const std::string& name,
                             std::vector<RegisterValue>& out) const;
  // The same registers with the values the model declares for them out of reset.
  virtual void ListResetValues(uint32_t base, const std::string& name,
                               std::vector<RegisterValue>& out) const;
  // Until when a read of the register at `offset` gives the value it gives now and changes
  // nothing, as long as nothing is written to the chip and no event comes: a time, or 0 when the
  // model does not vouch for it (the default).
  virtual Nanos HoldsUntil(uint32_t offset, unsigned size) const;
};

// Word registers whose sub-word accesses the model refuses: offset and size checked together.
bool IsWordAccess(uint32_t offset, unsigned size);

// A model of word registers, as the chip's own peripherals are: a byte or halfword access is
// refused as not modelled.
class WordPeripheral : public Peripheral {
 public:
  Access Read(uint32_t offset, unsigned size, uint32_t& value) final;
  Access Write(uint32_t offset, unsigned size, uint32_t value) final;

 protected:
  // The register at `offset` as it reads now, without the side effects of a read.
  virtual Access PeekWord(uint32_t offset, uint32_t& value) const = 0;
  // A read by the firmware; PeekWord unless reading changes the state.
  virtual Access ReadWord(uint32_t offset, uint32_t& value) { return PeekWord(offset, value); }
  virtual Access WriteWord(uint32_t offset, uint32_t value) = 0;
};
// A byte or halfword access to byte-addressable registers: merges `value` into `word` (the
// register at offset & ~3) and extracts the accessed part of it.
uint32_t MergeSubword(uint32_t word, uint32_t offset, unsigned size, uint32_t value);
uint32_t ExtractSubword(uint32_t word, uint32_t offset, unsigned size);

class Bus {
 public:
  struct Mapping {
    uint32_t base;
    uint32_t size;
    std::string name;
    Peripheral* model;
  };

  // Adds `model` for [base, base + size). Throws std::invalid_argument when the range is empty
  // or overlaps a model already attached.
  void Attach(uint32_t base, uint32_t size, std::string name, Peripheral& model);

  // The model covering `address`, or nullptr.
  const Mapping* Find(uint32_t address) const;

  Access Read(uint32_t address, unsigned size, uint32_t& value);
  Access Write(uint32_t address, unsigned size, uint32_t value);
  // The model's Peripheral::HoldsUntil; 0 where no model answers.
  Nanos HoldsUntil(uint32_t address, unsigned size) const;

  // Every register of every model, sorted by address.
  std::vector<RegisterValue> Registers() const;
  // The same with the values their models declare out of reset.
  std::vector<RegisterValue> ResetValues() const;

  const std::vector<Mapping>& Mappings() const { return mappings_; }

 private:
  std::vector<Mapping> mappings_;  // sorted by base
};

}  // namespace emu

#endif  // EMU_BUS_H
