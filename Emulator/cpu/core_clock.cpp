#include "Emulator/cpu/core_clock.h"

#include <stdexcept>

namespace emu {

namespace {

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

// Both conversions split the count at whole seconds, so that every product fits 64 bits: a
// 128-bit division would cost more than the rest of a peripheral access.
Nanos CoreClock::TimeAt(uint64_t cycle) const {
  const uint64_t cycles = cycle > anchor_cycle_ ? cycle - anchor_cycle_ : 0;
  const uint64_t seconds = cycles / hz_;
  const uint64_t rest = cycles % hz_;  // below hz_, at most 1 GHz: rest * kSecond fits
  return anchor_time_ + seconds * kSecond + rest * kSecond / hz_;
}

uint64_t CoreClock::CycleAt(Nanos t) const {
  if (t == kNever) {
    return kNever;
  }
  if (t <= anchor_time_) {
    return anchor_cycle_;
  }
  const uint64_t seconds = (t - anchor_time_) / kSecond;
  const uint64_t rest = (t - anchor_time_) % kSecond;
  return anchor_cycle_ + seconds * hz_ + (rest * hz_ + kSecond - 1) / kSecond;
}

}  // namespace emu
