#include "Emulator/wba52/hsem.h"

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

Access Hsem::PeekWord(uint32_t offset, uint32_t& value) const {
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

Access Hsem::WriteWord(uint32_t offset, uint32_t value) {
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

std::span<const RegisterRow> Hsem::Rows() const {
  static constexpr RegisterRow kRows[] = {
      {"IER", hsem::kIer}, {"ISR", hsem::kIsr}, {"MISR", hsem::kMisr}};
  return kRows;
}

}  // namespace emu
