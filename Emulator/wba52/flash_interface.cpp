#include "Emulator/wba52/flash_interface.h"

namespace emu {

namespace acr = wba52::flash::acr;
using wba52::flash::kAcr;

namespace {

constexpr uint32_t kRange1HzPerWaitState = 32000000;
constexpr uint32_t kRange2HzPerWaitState = 8000000;

}  // namespace

uint32_t RequiredLatency(uint32_t hclk_hz, bool range1) {
  const uint32_t step = range1 ? kRange1HzPerWaitState : kRange2HzPerWaitState;
  return hclk_hz == 0 ? 0 : (hclk_hz - 1) / step;
}

std::span<const FlashInterface::Row> FlashInterface::Rows() {
  // Low-power read mode and the power-down requests are not modelled.
  static constexpr uint32_t kModelled = acr::kLatency.Mask() | acr::kPrftEn;
  static constexpr Row kRows[] = {
      {.name = "ACR",
       .offset = kAcr,
       .reset = acr::kResetValue,
       .writable = kModelled,
       .accepted = kModelled,
       .write = &FlashInterface::WriteAcr},
  };
  return kRows;
}

FlashInterface::FlashInterface(const ModelContext&) {
  Declare(Rows());
  Reset();
}

void FlashInterface::Reset() { ResetRegisters(); }

uint32_t FlashInterface::Latency() const { return acr::kLatency.Get(Stored(kAcr)); }

Access FlashInterface::WriteAcr(uint32_t value) {
  const bool changed = acr::kLatency.Get(value) != Latency();
  Stored(kAcr) = value;
  if (changed && on_latency_change_) {
    on_latency_change_();
  }
  return Access::kOk;
}

}  // namespace emu
