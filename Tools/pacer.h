// lte-sim --realtime: device time held to the wall clock.
#ifndef TOOLS_PACER_H
#define TOOLS_PACER_H

#include <chrono>
#include <cstdio>
#include <thread>

#include "Engine/device_time.h"

namespace tools {

// Holds the run back until the wall clock has caught up with device time. Sleeping only once
// device time is more than a millisecond ahead keeps it to about one sleep per millisecond of a
// busy stretch, instead of one per step; the console's bytes go out before each sleep, so whoever
// watches sees them when the board sends them.
class Pacer {
 public:
  void Start() { wall_start_ = std::chrono::steady_clock::now(); }
  void operator()(sim::Nanos device_time) const {
    const auto due = wall_start_ + std::chrono::nanoseconds(device_time);
    if (due - std::chrono::steady_clock::now() > std::chrono::milliseconds(1)) {
      fflush(stdout);
      std::this_thread::sleep_until(due);
    }
  }

 private:
  std::chrono::steady_clock::time_point wall_start_;
};

}  // namespace tools

#endif  // TOOLS_PACER_H
