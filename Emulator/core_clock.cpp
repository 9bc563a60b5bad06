#include "core_clock.h"

#include <stdexcept>

namespace emu {

namespace {

using Wide = unsigned __int128;  // a second of cycles times an hour of nanoseconds needs 67 bits

void CheckHz(uint32_t hz) {
  // Above 1 GHz two cycles could start in the same nanosecond.
  if (hz == 0 || hz > 1'000'000'000U) {
    throw std::invalid_argument("core clock out of range");
  }
}

}  // namespace

CoreClock::CoreClock(Nanos start, uint32_t hz) : hz_(hz), anchor_time_(start) { CheckHz(hz); }

void CoreClock::SetHz(uint32_t hz, uint64_t now) {
  CheckHz(hz);
  anchor_time_ = TimeAt(now);
  anchor_cycle_ = now;
  hz_ = hz;
}

Nanos CoreClock::TimeAt(uint64_t cycle) const {
  const uint64_t cycles = cycle > anchor_cycle_ ? cycle - anchor_cycle_ : 0;
  return anchor_time_ + static_cast<Nanos>(Wide{cycles} * kSecond / hz_);
}

uint64_t CoreClock::CycleAt(Nanos t) const {
  if (t == kNever) {
    return kNever;
  }
  if (t <= anchor_time_) {
    return anchor_cycle_;
  }
  const Wide scaled = Wide{t - anchor_time_} * hz_;
  return anchor_cycle_ + static_cast<uint64_t>((scaled + kSecond - 1) / kSecond);
}

}  // namespace emu
