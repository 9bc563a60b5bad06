// The bench's clock and event queue: device time, the events that peers schedule, the timers of
// a board's models, and the pacer. Every board runs on it, and it knows nothing of any of them.
//
// Time moves only when a board moves it (AdvanceTo). Moving it fires what falls due in time
// order; at one instant the timers fire first, in the order they were registered, then the
// events, in the order they were scheduled. After the events of each instant the board gets its
// turn (SetInterruptCheck) to take the interrupts they raised, before time moves on.
//
// Nothing here reads the wall clock: lte-sim --realtime keeps device time in step with it through
// the pacer (SetPacer).
#ifndef SIM_SCHEDULER_H
#define SIM_SCHEDULER_H

#include <functional>
#include <queue>
#include <vector>

#include "device_time.h"

namespace sim {

// How a run of the firmware ended.
enum class Ending {
  kIdle,       // waiting for interrupts that can never change anything again
  kFatal,      // waiting with interrupts masked: the fatal stop
  kTimeLimit,  // device time reached the limit set for the run
};

// Thrown out of the firmware when it has parked for good (or the time limit struck); the code
// that started the firmware catches it.
struct Parked {
  Ending how;
};

class Scheduler;

// A model's own event that the model re-arms as it goes (the SysTick counter, for one): at most
// one pending time, and no allocation per firing. It belongs to one scheduler for its life.
class Timer {
 public:
  Timer(Scheduler& scheduler, std::function<void()> on_due);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Fires once at `at` (not earlier than now), replacing any time set before.
  void Arm(Nanos at);
  void Stop() { due_ = kNever; }
  Nanos due() const { return due_; }

 private:
  friend class Scheduler;
  Scheduler& scheduler_;
  std::function<void()> on_due_;
  Nanos due_ = kNever;
};

class Scheduler {
 public:
  Scheduler() = default;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Power-on: time 0, no events, no time limit, every timer stopped. The pacer, the interrupt
  // check and the timers' registrations stay, as they belong to the bench, not to a run.
  void Reset();

  Nanos Now() const { return now_; }
  // Runs `fn` at device time `at` (not earlier than now). Events at the same time run in the
  // order they were scheduled.
  void Schedule(Nanos at, std::function<void()> fn);
  // Whether any event is waiting. Timers do not count: they run for as long as their model does.
  bool HasEvents() const { return !events_.empty(); }
  // The earliest event or timer; kNever when there is none.
  Nanos NextEventTime() const;
  // Moves time to `t`, firing everything due on the way. Throws Parked{kTimeLimit}, with time at
  // the limit, when that would take time past the limit.
  void AdvanceTo(Nanos t);

  // Ends the run with Ending::kTimeLimit when device time would pass `t`.
  void SetTimeLimit(Nanos t) { time_limit_ = t; }
  // Called with the new device time each time it moves forward, before the events due then fire,
  // so that a pacer which blocks until the wall clock catches up lets them happen on time. An
  // empty function removes it.
  void SetPacer(std::function<void(Nanos)> pacer) { pacer_ = std::move(pacer); }
  // Called after the events of each instant have fired: where a board takes the interrupts they
  // raised.
  void SetInterruptCheck(std::function<void()> check) { interrupt_check_ = std::move(check); }

 private:
  friend class Timer;
  struct Event {
    Nanos t;
    uint64_t seq;
    std::function<void()> fn;
    bool operator>(const Event& o) const { return t != o.t ? t > o.t : seq > o.seq; }
  };

  // Sets device time to `t` and tells the pacer when that moves it forward.
  void MoveTimeTo(Nanos t);
  void FireDue();

  Nanos now_ = 0;
  Nanos time_limit_ = kNever;
  uint64_t seq_ = 0;
  std::priority_queue<Event, std::vector<Event>, std::greater<>> events_;
  std::vector<Timer*> timers_;
  std::function<void(Nanos)> pacer_;
  std::function<void()> interrupt_check_;
};

}  // namespace sim

#endif  // SIM_SCHEDULER_H
