// A model of word registers declared once each, as rows of a table: name, offset, reset value,
// the bits a write may hold and the bits it stores, and how the model reads and writes it. The
// reset, the register dump and the read-only policy all come from the rows:
//
// - out of reset a stored register holds its `reset` value; a register the model works out
//   (`read`) must read its `reset` value too, which the tests hold every model to;
// - a write is lost while `lost` says so (a write-protected domain), before anything is checked;
// - a write holding a bit outside `accepted` is refused as not modelled;
// - bits `accepted` but not `writable` are read-only: the write leaves them;
// - a register takes writes only while `takes` says so (a setting locked while its peripheral
//   runs); another write is accepted and lost;
// - `write` does what the write means to the model, or else the `writable` bits are stored,
//   then `changed` tells the model;
// - the dump lists every row but the write-only registers (`listed` false, they read as 0);
// - a read is vouched for as repeating (Peripheral::HoldsUntil) only where `holds` says until
//   when.
#ifndef EMU_REGISTER_FILE_H
#define EMU_REGISTER_FILE_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Emulator/cpu/bus.h"

namespace emu {

template <typename Model>
struct Register {
  const char* name;
  uint32_t offset;
  uint32_t reset = 0;
  uint32_t writable = 0;
  uint32_t accepted = ~0U;
  uint32_t (Model::*read)() const = nullptr;
  Access (Model::*write)(uint32_t value) = nullptr;
  void (Model::*changed)() = nullptr;
  bool (Model::*lost)() const = nullptr;
  bool (Model::*takes)() const = nullptr;
  bool listed = true;
  Nanos (Model::*holds)() const = nullptr;
};

template <typename Model>
class RegisterFile : public WordPeripheral {
 public:
  using Row = Register<Model>;

  void ListRegisters(uint32_t base, const std::string& name,
                     std::vector<RegisterValue>& out) const final {
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].listed) {
        out.push_back({base + rows_[i].offset, Value(i), name + "." + rows_[i].name});
      }
    }
  }

  void ListResetValues(uint32_t base, const std::string& name,
                       std::vector<RegisterValue>& out) const final {
    for (const Row& row : rows_) {
      if (row.listed) {
        out.push_back({base + row.offset, row.reset, name + "." + row.name});
      }
    }
  }

  Nanos HoldsUntil(uint32_t offset, unsigned size) const final {
    const size_t i = IsWordAccess(offset, size) ? Find(offset) : kNone;
    if (i == kNone || rows_[i].holds == nullptr) {
      return 0;
    }
    return (static_cast<const Model&>(*this).*rows_[i].holds)();
  }

 protected:
  // The model's rows, given once from its constructor before its first reset.
  void Declare(std::span<const Row> rows) {
    rows_ = rows;
    stored_.assign(rows.size(), 0);
    index_.clear();
    for (size_t i = 0; i < rows.size(); ++i) {
      const size_t word = rows[i].offset / 4;
      if (word >= index_.size()) {
        index_.resize(word + 1, kNone);
      }
      index_[word] = static_cast<uint8_t>(i);
    }
  }

  // Every stored register back to its reset value; the model resets the state it works out.
  void ResetRegisters() {
    for (size_t i = 0; i < rows_.size(); ++i) {
      stored_[i] = rows_[i].reset;
    }
  }

  // A stored register by its offset, which must be one of the rows.
  uint32_t& Stored(uint32_t offset) { return stored_[index_[offset / 4]]; }
  uint32_t Stored(uint32_t offset) const { return stored_[index_[offset / 4]]; }

  Access PeekWord(uint32_t offset, uint32_t& value) const final {
    const size_t i = Find(offset);
    if (i == kNone) {
      return Access::kNoRegister;
    }
    value = Value(i);
    return Access::kOk;
  }

  Access WriteWord(uint32_t offset, uint32_t value) final {
    const size_t i = Find(offset);
    if (i == kNone) {
      return Access::kNoRegister;
    }
    Model& model = static_cast<Model&>(*this);
    const Row& row = rows_[i];
    if (row.lost != nullptr && (model.*row.lost)()) {
      return Access::kOk;
    }
    if ((value & ~row.accepted) != 0) {
      return Access::kNotModelled;
    }
    if (row.takes != nullptr && !(model.*row.takes)()) {
      return Access::kOk;
    }
    if (row.write != nullptr) {
      return (model.*row.write)(value);
    }
    stored_[i] = (stored_[i] & ~row.writable) | (value & row.writable);
    if (row.changed != nullptr) {
      (model.*row.changed)();
    }
    return Access::kOk;
  }

 private:
  static constexpr uint8_t kNone = 0xFF;

  // The bus gives a word peripheral word-aligned offsets only.
  size_t Find(uint32_t offset) const {
    const size_t word = offset / 4;
    return word < index_.size() ? index_[word] : kNone;
  }

  uint32_t Value(size_t i) const {
    const Row& row = rows_[i];
    return row.read != nullptr ? (static_cast<const Model&>(*this).*row.read)() : stored_[i];
  }

  std::span<const Row> rows_;
  std::vector<uint32_t> stored_;
  std::vector<uint8_t> index_;  // row by word offset, kNone where there is none
};

}  // namespace emu

#endif  // EMU_REGISTER_FILE_H
