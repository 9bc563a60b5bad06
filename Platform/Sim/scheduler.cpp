#include "scheduler.h"

#include <algorithm>

namespace sim {

Timer::Timer(Scheduler& scheduler, std::function<void()> on_due)
    : scheduler_(scheduler), on_due_(std::move(on_due)) {
  scheduler_.timers_.push_back(this);
}

Timer::~Timer() { std::erase(scheduler_.timers_, this); }

void Timer::Arm(Nanos at) { due_ = std::max(at, scheduler_.Now()); }

void Scheduler::Reset() {
  now_ = 0;
  time_limit_ = kNever;
  seq_ = 0;
  events_ = {};
  for (Timer* timer : timers_) {
    timer->Stop();
  }
}

void Scheduler::Schedule(Nanos at, std::function<void()> fn) {
  events_.push(Event{std::max(at, now_), seq_++, std::move(fn)});
}

Nanos Scheduler::NextEventTime() const {
  Nanos next = events_.empty() ? kNever : events_.top().t;
  for (const Timer* timer : timers_) {
    next = std::min(next, timer->due_);
  }
  return next;
}

void Scheduler::FireDue() {
  for (Timer* timer : timers_) {
    if (timer->due_ <= now_) {
      timer->due_ = kNever;
      timer->on_due_();
    }
  }
  while (!events_.empty() && events_.top().t <= now_) {
    auto fn = std::move(const_cast<Event&>(events_.top()).fn);
    events_.pop();
    fn();
  }
}

void Scheduler::MoveTimeTo(Nanos t) {
  const bool forward = t > now_;
  now_ = t;
  if (forward && pacer_) {
    pacer_(now_);
  }
}

void Scheduler::AdvanceTo(Nanos t) {
  for (;;) {
    const Nanos deadline = NextEventTime();
    if (deadline > t) {
      break;
    }
    if (deadline > time_limit_) {
      MoveTimeTo(time_limit_);
      throw Parked{Ending::kTimeLimit};
    }
    MoveTimeTo(std::max(now_, deadline));
    FireDue();
    if (interrupt_check_) {
      interrupt_check_();
    }
  }
  if (t > time_limit_) {
    MoveTimeTo(time_limit_);
    throw Parked{Ending::kTimeLimit};
  }
  MoveTimeTo(std::max(now_, t));
}

}  // namespace sim
