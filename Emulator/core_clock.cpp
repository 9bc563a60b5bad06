#include "core_clock.h"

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

CoreClock::CoreClock(Nanos start, uint32_t hz) : hz_(hz), inverse_(1.0 / hz), anchor_time_(start) {
  CheckHz(hz);
}

void CoreClock::SetHz(uint32_t hz, uint64_t now) {
  CheckHz(hz);
  anchor_time_ = TimeAt(now);
  anchor_cycle_ = now;
  hz_ = hz;
  inverse_ = 1.0 / hz;
}

// n / hz_ rounded down. Every peripheral access asks for the time: the quotient is estimated in
// double precision and corrected, which costs less than a division instruction.
uint64_t CoreClock::PerHz(uint64_t n) const {
  using Wide = unsigned __int128;
  const double estimate = static_cast<double>(n) * inverse_;
  if (estimate >= 0x1p63) {
    return n / hz_;
  }
  auto q = static_cast<uint64_t>(estimate);
  while (Wide{q} * hz_ > n) {
    --q;
  }
  while (Wide{q + 1} * hz_ <= n) {
    ++q;
  }
  return q;
}

// Both conversions split the count at whole seconds, so that every product fits 64 bits: a
// 128-bit division would cost more than the rest of a peripheral access.
Nanos CoreClock::TimeAt(uint64_t cycle) const {
  const uint64_t cycles = cycle > anchor_cycle_ ? cycle - anchor_cycle_ : 0;
  const uint64_t seconds = PerHz(cycles);
  const uint64_t rest = cycles - seconds * hz_;  // below hz_, at most 1 GHz: rest * kSecond fits
  return anchor_time_ + seconds * kSecond + PerHz(rest * kSecond);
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
