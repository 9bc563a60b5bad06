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

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

#include "Engine/device_time.h"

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

// The board's turn after the events of each instant: it takes the interrupts they raised.
class InterruptCheck {
 public:
  virtual ~InterruptCheck() = default;
  virtual void TakeInterrupts() = 0;
};

// A model's own event that the model re-arms as it goes (the SysTick counter, for one): at most
// one pending time, and no allocation per firing. It belongs to one scheduler for its life.
class Timer {
 public:
  explicit Timer(Scheduler& scheduler);
  virtual ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Fires once at `at` (not earlier than now), replacing any time set before.
  inline void Arm(Nanos at);
  void Stop();
  Nanos due() const { return due_; }

 protected:
  // The time has come; the timer is stopped until armed again.
  virtual void OnDue() = 0;

 private:
  friend class Scheduler;
  Scheduler& scheduler_;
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
  // The earliest event or timer but `timer`; kNever when there is none.
  Nanos NextEventTimeBesides(const Timer& timer) const;
  // The earliest event or timer; kNever when there is none.
  Nanos NextEventTime() const {
    return events_.empty() ? next_timer_ : std::min(events_.top().t, next_timer_);
  }
  // Moves time to `t`, firing everything due on the way. Throws Parked{kTimeLimit}, with time at
  // the limit, when that would take time past the limit.
  void AdvanceTo(Nanos t);

  // Ends the run with Ending::kTimeLimit when device time would pass `t`.
  void SetTimeLimit(Nanos t) { time_limit_ = t; }
  // Called with the new device time each time it moves forward, before the events due then fire,
  // so that a pacer which blocks until the wall clock catches up lets them happen on time. An
  // empty function removes it.
  void SetPacer(std::function<void(Nanos)> pacer) { pacer_ = std::move(pacer); }
  // Once `*request` is not 0 (a signal handler may set it), the time limit is the time then:
  // the run ends as at its limit. Null: no request is looked at.
  void SetStopRequest(const std::atomic<int>* request) { stop_request_ = request; }
  const std::atomic<int>* StopRequest() const { return stop_request_; }
  // Asked after the events of each instant have fired; null for none.
  void SetInterruptCheck(InterruptCheck* check) { interrupt_check_ = check; }

 private:
  friend class Timer;
  // A plain record, so that keeping the queue in order moves a few words, not the callables:
  // those stay put in callables_, at `slot`, until the event fires.
  struct Event {
    Nanos t;
    uint64_t seq;
    uint32_t slot;
    bool operator>(const Event& o) const { return t != o.t ? t > o.t : seq > o.seq; }
  };

  // Sets device time to `t` and tells the pacer when that moves it forward.
  void MoveTimeTo(Nanos t);
  void FireDue();
  // Finds next_timer_, the earliest timer, afresh: timers are few, and a firing re-arms them.
  void FindNextTimer();

  Nanos now_ = 0;
  Nanos time_limit_ = kNever;
  uint64_t seq_ = 0;
  std::priority_queue<Event, std::vector<Event>, std::greater<>> events_;
  std::vector<std::function<void()>> callables_;
  std::vector<uint32_t> free_slots_;  // of callables_, for the next events to reuse
  std::vector<Timer*> timers_;
  Nanos next_timer_ = kNever;
  std::function<void(Nanos)> pacer_;
  const std::atomic<int>* stop_request_ = nullptr;
  InterruptCheck* interrupt_check_ = nullptr;
};

// Inline: a periodic model re-arms its timer at every firing.
void Timer::Arm(Nanos at) {
  const Nanos before = due_;
  due_ = std::max(at, scheduler_.Now());
  if (before == scheduler_.next_timer_ && due_ > before) {
    scheduler_.FindNextTimer();  // it was the earliest and moves later
  } else {
    scheduler_.next_timer_ = std::min(scheduler_.next_timer_, due_);
  }
}

}  // namespace sim

#endif  // SIM_SCHEDULER_H
