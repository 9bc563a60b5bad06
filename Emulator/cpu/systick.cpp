#include "Emulator/cpu/systick.h"

namespace emu {

SysTick::SysTick(ExceptionState& state, std::function<uint64_t()> cycle_now,
                 std::function<void()> changed, uint32_t calib)
    : state_(state),
      cycle_now_(std::move(cycle_now)),
      changed_(std::move(changed)),
      calib_(calib) {}

void SysTick::Reset() {
  csr_ = reload_ = base_value_ = 0;
  base_cycle_ = flag_cycle_ = 0;
  flag_ = false;
  next_interrupt_ = kNever;
}

uint64_t SysTick::ZeroAtOrAfter(uint64_t cycle) const {
  if (!Enabled()) {
    return kNever;
  }
  // From a cleared counter the first cycle only reloads: no transition to 0, no flag.
  const uint64_t period = uint64_t{reload_} + 1;
  const uint64_t first = base_cycle_ + (base_value_ != 0 ? base_value_ : period);
  if (base_value_ == 0 && reload_ == 0) {
    return kNever;  // RELOAD 0 keeps the counter at 0
  }
  if (cycle <= first) {
    return first;
  }
  if (reload_ == 0) {
    return kNever;
  }
  return first + (cycle - first + period - 1) / period * period;
}

uint32_t SysTick::Value(uint64_t cycle) const {
  if (!Enabled() || (cycle == base_cycle_ && base_value_ == 0)) {
    return base_value_;
  }
  const uint64_t zero = ZeroAtOrAfter(cycle);
  return zero == kNever ? 0U : static_cast<uint32_t>(zero - cycle);
}

bool SysTick::CountFlag(uint64_t cycle) const {
  return flag_ || ZeroAtOrAfter(flag_cycle_ + 1) <= cycle;
}

void SysTick::Rebase(uint64_t cycle, uint32_t value) {
  flag_ = CountFlag(cycle);
  flag_cycle_ = cycle;
  base_cycle_ = cycle;
  base_value_ = value;
}

void SysTick::UpdateNextInterrupt(uint64_t from) {
  next_interrupt_ = (csr_ & systick::csr::kTickInt) != 0 ? ZeroAtOrAfter(from) : kNever;
  if (changed_) {
    changed_();
  }
}

void SysTick::OnInterruptCycle() {
  state_.SetPending(exc::kSysTick, true);
  UpdateNextInterrupt(next_interrupt_ + 1);
}

Access SysTick::Read(uint32_t offset, unsigned size, uint32_t& value) {
  if (!IsWordAccess(offset, size)) {
    return Access::kNoRegister;
  }
  const uint64_t now = cycle_now_();
  switch (offset) {
    case systick::kCsr:
      value = csr_ | (CountFlag(now) ? systick::csr::kCountFlag : 0U);
      flag_ = false;  // reading clears it
      flag_cycle_ = now;
      return Access::kOk;
    case systick::kRvr:
      value = reload_;
      return Access::kOk;
    case systick::kCvr:
      value = Value(now);
      return Access::kOk;
    case systick::kCalib:
      value = calib_;
      return Access::kOk;
    default:
      return Access::kNoRegister;
  }
}

Access SysTick::Write(uint32_t offset, unsigned size, uint32_t value) {
  if (!IsWordAccess(offset, size)) {
    return Access::kNoRegister;
  }
  const uint64_t now = cycle_now_();
  const uint32_t current = Value(now);
  switch (offset) {
    case systick::kCsr: {
      using namespace systick::csr;
      if ((value & kEnable) != 0 && (value & kClkSource) == 0) {
        return Access::kNotModelled;
      }
      Rebase(now, current);
      csr_ = value & (kEnable | kTickInt | kClkSource);
      break;
    }
    case systick::kRvr:
      Rebase(now, current);
      reload_ = value & systick::kMaxReload;
      break;
    case systick::kCvr:
      Rebase(now, 0);
      flag_ = false;
      break;
    default:
      return Access::kNoRegister;  // CALIB among them: it is read-only
  }
  // The counter already stood at 0 in this cycle if it was 0: the next zero comes later.
  UpdateNextInterrupt(now + 1);
  return Access::kOk;
}

void SysTick::ListRegisters(uint32_t base, const std::string& name,
                            std::vector<RegisterValue>& out) const {
  const uint64_t now = cycle_now_();
  out.push_back({base + systick::kCsr, csr_ | (CountFlag(now) ? systick::csr::kCountFlag : 0U),
                 name + ".CSR"});
  out.push_back({base + systick::kRvr, reload_, name + ".RVR"});
  out.push_back({base + systick::kCvr, Value(now), name + ".CVR"});
  out.push_back({base + systick::kCalib, calib_, name + ".CALIB"});
}

}  // namespace emu
