#include "flash_interface.h"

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

Access FlashInterface::Read(uint32_t offset, unsigned size, uint32_t& value) {
  if (!IsWordAccess(offset, size)) {
    return Access::kNotModelled;
  }
  if (offset != kAcr) {
    return Access::kNoRegister;
  }
  value = acr_;
  return Access::kOk;
}

Access FlashInterface::Write(uint32_t offset, unsigned size, uint32_t value) {
  if (!IsWordAccess(offset, size)) {
    return Access::kNotModelled;
  }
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

void FlashInterface::ListRegisters(uint32_t base, const std::string& name,
                                   std::vector<RegisterValue>& out) const {
  out.push_back({base + kAcr, acr_, name + ".ACR"});
}

}  // namespace emu
