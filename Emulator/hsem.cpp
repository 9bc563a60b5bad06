#include "hsem.h"

namespace emu {

namespace hsem = wba52::hsem;

namespace {

constexpr uint32_t kSemaphoreBits = (1U << hsem::kSemaphores) - 1U;

}  // namespace

Hsem::Hsem(const ModelContext& context) : context_(context) { Reset(); }

void Hsem::Reset() { ier_ = isr_ = 0; }

void Hsem::UpdateLine() {
  context_.interrupts.SetLine(static_cast<int>(wba52::irq::kHsem), (isr_ & ier_) != 0);
}

Access Hsem::ReadWord(uint32_t offset, uint32_t& value) const {
  switch (offset) {
    case hsem::kIer:
      value = ier_;
      return Access::kOk;
    case hsem::kIcr:
      value = 0;
      return Access::kOk;
    case hsem::kIsr:
      value = isr_;
      return Access::kOk;
    case hsem::kMisr:
      value = isr_ & ier_;
      return Access::kOk;
    default:
      return Access::kNoRegister;
  }
}

Access Hsem::Read(uint32_t offset, unsigned size, uint32_t& value) {
  return IsWordAccess(offset, size) ? ReadWord(offset, value) : Access::kNotModelled;
}

Access Hsem::Write(uint32_t offset, unsigned size, uint32_t value) {
  if (!IsWordAccess(offset, size)) {
    return Access::kNotModelled;
  }
  switch (offset) {
    case hsem::kIer:
      ier_ = value & kSemaphoreBits;
      UpdateLine();
      return Access::kOk;
    case hsem::kIcr:
      isr_ &= ~value;
      UpdateLine();
      return Access::kOk;
    case hsem::kIsr:
    case hsem::kMisr:
      return Access::kOk;  // read-only
    default:
      return Access::kNoRegister;
  }
}

void Hsem::ListRegisters(uint32_t base, const std::string& name,
                         std::vector<RegisterValue>& out) const {
  constexpr RegisterRow kRows[] = {{"IER", hsem::kIer}, {"ISR", hsem::kIsr}, {"MISR", hsem::kMisr}};
  ListRows(
      base, name, kRows,
      [this](uint32_t offset, uint32_t& value) { return ReadWord(offset, value); }, out);
}

}  // namespace emu
