// Device time held to the wall clock for runs against the world outside: a serial port, or a
// pseudo-terminal that a terminal program has open. The wait keeps an eye on one file
// descriptor and on Ctrl-C, so input and an interruption are seen while the run is held back.
#ifndef TOOLS_WALL_CLOCK_H
#define TOOLS_WALL_CLOCK_H

#include <chrono>

#include "Engine/device_time.h"

namespace tools {

// From now on, SIGINT (Ctrl-C) no longer ends the process: it is held until the next wait of
// WallClock, ends it, and Interrupted() tells that it came, so that the run can end with its
// summary.
void CatchInterrupt();
bool Interrupted();

// What a wait looks for on its descriptor.
struct Interest {
  bool read = true;
  bool write = false;  // room to write
};

class WallClock {
 public:
  // Device time 0 is now.
  void Start() { start_ = std::chrono::steady_clock::now(); }
  // Device time as the wall clock has it: the time since Start.
  sim::Nanos Elapsed() const;

  enum class Woke {
    kDue,          // the wall clock has reached the time waited for
    kInput,        // `fd` is ready as asked, or has hung up or failed: reading it tells which
    kInterrupted,  // Ctrl-C
  };
  // Waits until the wall clock reaches device time `t` (kNever: no limit), `fd` has something to
  // read (or room to write, as `interest` asks; a negative `fd` or no interest: only the clock),
  // or Ctrl-C. What was written to standard output goes out before the wait, so whoever watches
  // sees console bytes when the board sends them.
  Woke WaitFor(sim::Nanos t, int fd, Interest interest = {}) const;

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace tools

#endif  // TOOLS_WALL_CLOCK_H
