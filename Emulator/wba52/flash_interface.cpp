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

FlashInterface::FlashInterface(const ModelContext&) : acr_(acr::kResetValue) {}

void FlashInterface::Reset() { acr_ = acr::kResetValue; }

uint32_t FlashInterface::Latency() const { return acr::kLatency.Get(acr_); }

Access FlashInterface::PeekWord(uint32_t offset, uint32_t& value) const {
  if (offset != kAcr) {
    return Access::kNoRegister;
  }
  value = acr_;
  return Access::kOk;
}

Access FlashInterface::WriteWord(uint32_t offset, uint32_t value) {
  if (offset != kAcr) {
    return Access::kNoRegister;
  }
  // Low-power read mode and the power-down requests are not modelled.
  if ((value & ~(acr::kLatency.Mask() | acr::kPrftEn)) != 0) {
    return Access::kNotModelled;
  }
  const bool changed = acr::kLatency.Get(value) != Latency();
  acr_ = value;
  if (changed && on_latency_change_) {
    on_latency_change_();
  }
  return Access::kOk;
}

std::span<const RegisterRow> FlashInterface::Rows() const {
  static constexpr RegisterRow kRows[] = {{"ACR", kAcr}};
  return kRows;
}

}  // namespace emu
