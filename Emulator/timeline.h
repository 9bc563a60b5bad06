// What the emulator needs of device time: the clock and the events of the board around the chip
// (bytes on wires, the modem's timers). The board's scheduler implements it; so do the tests.
#ifndef EMU_TIMELINE_H
#define EMU_TIMELINE_H

#include <cstdint>

namespace emu {

using Nanos = uint64_t;
constexpr Nanos kMicrosecond = 1000;
constexpr Nanos kMillisecond = 1000 * kMicrosecond;
constexpr Nanos kSecond = 1000 * kMillisecond;
constexpr Nanos kNever = ~Nanos{0};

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
