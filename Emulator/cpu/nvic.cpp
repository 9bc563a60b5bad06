#include "Emulator/cpu/nvic.h"

namespace emu {

namespace {

constexpr uint32_t kImplementedWords = (kIrqLines + 31) / 32;
constexpr uint32_t kPriorityBytes = 124 * 4;  // IPR0..IPR123

int Number(uint32_t line) { return exc::kFirstIrq + static_cast<int>(line); }

// ISER ... ITNS: 16 words each, then a reserved gap up to the next array.
bool IsBitArrayWord(uint32_t offset, unsigned size) {
  return IsWordAccess(offset, size) && offset < nvic::kItns + nvic::kBitArrayStride &&
         offset % nvic::kBitArrayStride < nvic::kBitArraySize;
}

}  // namespace

uint32_t Nvic::ReadBits(Array array, uint32_t word) const {
  uint32_t bits = 0;
  for (uint32_t bit = 0; bit < 32; ++bit) {
    const uint32_t line = 32 * word + bit;
    if (line >= kIrqLines) {
      break;
    }
    const int n = Number(line);
    const bool on = array == Array::kEnable    ? state_.Enabled(n)
                    : array == Array::kPending ? state_.Pending(n)
                    : array == Array::kActive  ? state_.Active(n)
                                               : false;
    bits |= on ? Bit(bit) : 0U;
  }
  return bits;
}

void Nvic::WriteBits(Array array, uint32_t word, uint32_t bits, bool set) {
  for (uint32_t bit = 0; bit < 32; ++bit) {
    const uint32_t line = 32 * word + bit;
    if (line >= kIrqLines || (bits & Bit(bit)) == 0) {
      continue;
    }
    if (array == Array::kEnable) {
      state_.SetEnabled(Number(line), set);
    } else {
      state_.SetPending(Number(line), set);
    }
  }
}

uint32_t Nvic::ReadPriorityWord(uint32_t word) const {
  uint32_t value = 0;
  for (uint32_t byte = 0; byte < 4; ++byte) {
    const uint32_t line = 4 * word + byte;
    if (line < kIrqLines) {
      value |= static_cast<uint32_t>(state_.Priority(Number(line))) << (8 * byte);
    }
  }
  return value;
}

Access Nvic::Read(uint32_t offset, unsigned size, uint32_t& value) {
  if (offset >= nvic::kIpr) {
    if (offset - nvic::kIpr + size > kPriorityBytes || offset % size != 0) {
      return Access::kNoRegister;
    }
    const uint32_t rel = offset - nvic::kIpr;
    value = ExtractSubword(ReadPriorityWord(rel / 4), rel, size);
    return Access::kOk;
  }
  if (!IsBitArrayWord(offset, size)) {
    return Access::kNoRegister;
  }
  const uint32_t word = (offset % nvic::kBitArrayStride) / 4;
  switch (offset / nvic::kBitArrayStride) {
    case 0:  // ISER
    case 1:  // ICER
      value = ReadBits(Array::kEnable, word);
      return Access::kOk;
    case 2:  // ISPR
    case 3:  // ICPR
      value = ReadBits(Array::kPending, word);
      return Access::kOk;
    case 4:  // IABR
      value = ReadBits(Array::kActive, word);
      return Access::kOk;
    default:  // ITNS: every line targets the Secure state, which the core runs in
      value = 0;
      return Access::kOk;
  }
}

Access Nvic::Write(uint32_t offset, unsigned size, uint32_t value) {
  if (offset >= nvic::kIpr) {
    if (offset - nvic::kIpr + size > kPriorityBytes || offset % size != 0) {
      return Access::kNoRegister;
    }
    for (uint32_t byte = 0; byte < size; ++byte) {
      const uint32_t line = offset - nvic::kIpr + byte;
      if (line < kIrqLines) {
        state_.SetPriority(Number(line), static_cast<uint8_t>(value >> (8 * byte)));
      }
    }
    return Access::kOk;
  }
  if (!IsBitArrayWord(offset, size)) {
    return Access::kNoRegister;
  }
  const uint32_t word = (offset % nvic::kBitArrayStride) / 4;
  switch (offset / nvic::kBitArrayStride) {
    case 0:
      WriteBits(Array::kEnable, word, value, true);
      return Access::kOk;
    case 1:
      WriteBits(Array::kEnable, word, value, false);
      return Access::kOk;
    case 2:
      WriteBits(Array::kPending, word, value, true);
      return Access::kOk;
    case 3:
      WriteBits(Array::kPending, word, value, false);
      return Access::kOk;
    case 4:
      return Access::kNoRegister;  // IABR is read-only
    default:
      // Non-secure interrupt targets would need the Non-secure state, which is not modelled.
      return value == 0 ? Access::kOk : Access::kNotModelled;
  }
}

void Nvic::ListRegisters(uint32_t base, const std::string& name,
                         std::vector<RegisterValue>& out) const {
  struct Row {
    const char* reg;
    uint32_t offset;
    Array array;
  };
  constexpr Row kRows[] = {{"ISER", nvic::kIser, Array::kEnable},
                           {"ISPR", nvic::kIspr, Array::kPending},
                           {"IABR", nvic::kIabr, Array::kActive}};
  for (const Row& row : kRows) {
    for (uint32_t w = 0; w < kImplementedWords; ++w) {
      out.push_back({base + row.offset + 4 * w, ReadBits(row.array, w),
                     name + "." + row.reg + std::to_string(w)});
    }
  }
  for (uint32_t w = 0; w < (kIrqLines + 3) / 4; ++w) {
    out.push_back(
        {base + nvic::kIpr + 4 * w, ReadPriorityWord(w), name + ".IPR" + std::to_string(w)});
  }
}

Access SoftwareTrigger::Read(uint32_t, unsigned, uint32_t&) {
  return Access::kNoRegister;  // write-only
}

Access SoftwareTrigger::Write(uint32_t offset, unsigned size, uint32_t value) {
  if (!IsWordAccess(offset, size)) {
    return Access::kNoRegister;
  }
  const uint32_t line = stir::kIntId.Get(value);
  if (line < kIrqLines) {
    state_.SetPending(Number(line), true);
  }
  return Access::kOk;  // lines the chip does not have: the write is ignored
}

}  // namespace emu
