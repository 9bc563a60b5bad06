// Core cycles and device time. The core runs one instruction per cycle at the core clock, whose
// frequency the clock tree changes at run time; the cycle count goes on across such changes.
#ifndef EMU_CORE_CLOCK_H
#define EMU_CORE_CLOCK_H

#include <cstdint>

#include "Emulator/cpu/timeline.h"

namespace emu {

class CoreClock {
 public:
  static constexpr uint32_t kResetHz = 16'000'000;  // the chip starts on its 16 MHz HSI

  // Cycle 0 is at device time `start`.
  explicit CoreClock(Nanos start = 0, uint32_t hz = kResetHz);

  uint32_t Hz() const { return hz_; }
  // From cycle `now` on the core runs at `hz` (more than 0, at most 1 GHz).
  void SetHz(uint32_t hz, uint64_t now);

  // When `cycle` starts, rounded down to the nanosecond.
  Nanos TimeAt(uint64_t cycle) const;
  // The first cycle that starts at `t` or later; kNever stays "never".
  uint64_t CycleAt(Nanos t) const;

 private:
  uint32_t hz_;
  Nanos anchor_time_;  // time of anchor_cycle_ at the current frequency
  uint64_t anchor_cycle_ = 0;
};

}  // namespace emu

#endif  // EMU_CORE_CLOCK_H
