// A sign of life for long runs (--no-skip takes about 30 s, --realtime 80 s): one line on standard
// error, rewritten in place with the device time reached and the wall time taken, shown once a
// run has taken a second and only when standard error is a terminal. It is erased when the run
// ends, so what stays on the terminal is what a run without it leaves.
#ifndef TOOLS_PROGRESS_H
#define TOOLS_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "Engine/device_time.h"

namespace tools {

class Progress {
 public:
  explicit Progress(FILE* out);
  // Whether `out` is a terminal, where a line rewritten in place reads as one.
  static bool Wanted(FILE* out);
  // Device time has moved to `t` (the scheduler's pacer). Cheap: the wall clock is read once in
  // kCallsPerLook calls.
  void operator()(sim::Nanos t);
  // Erases the line, if it was shown.
  void Finish();

 private:
  static constexpr uint32_t kCallsPerLook = 1024;

  FILE* out_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_;
  uint32_t calls_ = 0;
  bool shown_ = false;
};

}  // namespace tools

#endif  // TOOLS_PROGRESS_H
