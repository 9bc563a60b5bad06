#include "Emulator/wba52/hsem.h"

namespace emu {

namespace hsem = wba52::hsem;

namespace {

constexpr uint32_t kSemaphoreBits = (1U << hsem::kSemaphores) - 1U;

}  // namespace

std::span<const Hsem::Row> Hsem::Rows() {
  static constexpr Row kRows[] = {
      {.name = "IER",
       .offset = hsem::kIer,
       .writable = kSemaphoreBits,
       .changed = &Hsem::UpdateLine},
      {.name = "ICR", .offset = hsem::kIcr, .write = &Hsem::WriteIcr, .listed = false},
      {.name = "ISR", .offset = hsem::kIsr},
      {.name = "MISR", .offset = hsem::kMisr, .read = &Hsem::Misr},
  };
  return kRows;
}

Hsem::Hsem(const ModelContext& context) : context_(context) {
  Declare(Rows());
  Reset();
}

void Hsem::Reset() { ResetRegisters(); }

uint32_t Hsem::Misr() const { return Stored(hsem::kIsr) & Stored(hsem::kIer); }

void Hsem::UpdateLine() {
  context_.interrupts.SetLine(static_cast<int>(wba52::irq::kHsem), Misr() != 0);
}

Access Hsem::WriteIcr(uint32_t value) {
  Stored(hsem::kIsr) &= ~value;
  UpdateLine();
  return Access::kOk;
}

}  // namespace emu
