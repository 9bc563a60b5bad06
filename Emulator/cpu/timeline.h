// What the emulator needs of device time: the clock and the events of the board around the chip
// (bytes on wires, the modem's timers). The board's scheduler implements it; so do the tests.
#ifndef EMU_TIMELINE_H
#define EMU_TIMELINE_H

#include "Engine/device_time.h"

namespace emu {

// The bench's one clock: the emulator counts in the same units.
using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kNever;
using sim::kSecond;
using sim::Nanos;

class Timeline {
 public:
  virtual ~Timeline() = default;
  virtual Nanos Now() const = 0;
  // Time of the earliest event not fired yet; kNever when nothing is scheduled.
  virtual Nanos NextEventTime() const = 0;
  // Moves device time to `t` (never backwards), firing in time order every event due by then.
  virtual void AdvanceTo(Nanos t) = 0;
};

}  // namespace emu

#endif  // EMU_TIMELINE_H
