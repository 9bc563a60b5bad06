// What the peripheral models need of device time: the time now and events at later times (the end
// of a character on a wire, a clock switch). The bench's scheduler provides both; it is the same
// clock that the core's Timeline moves forward, so an event a model schedules also ends the core's
// slice at its time.
#ifndef EMU_EVENTS_H
#define EMU_EVENTS_H

#include <functional>

#include "Emulator/cpu/timeline.h"

namespace emu {

class EventQueue {
 public:
  virtual ~EventQueue() = default;
  virtual Nanos Now() const = 0;
  // Runs `fn` at `at` (not earlier than now); events at one time run in the order scheduled.
  virtual void Schedule(Nanos at, std::function<void()> fn) = 0;
};

}  // namespace emu

#endif  // EMU_EVENTS_H
