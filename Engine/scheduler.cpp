#include "Engine/scheduler.h"

#include <algorithm>

namespace sim {

Timer::Timer(Scheduler& scheduler) : scheduler_(scheduler) { scheduler_.timers_.push_back(this); }

Timer::~Timer() {
  std::erase(scheduler_.timers_, this);
  scheduler_.FindNextTimer();
}

void Timer::Stop() {
  const Nanos before = due_;
  due_ = kNever;
  if (before == scheduler_.next_timer_) {
    scheduler_.FindNextTimer();
  }
}

void Scheduler::FindNextTimer() {
  next_timer_ = kNever;
  for (const Timer* timer : timers_) {
    next_timer_ = std::min(next_timer_, timer->due_);
  }
}

Nanos Scheduler::NextEventTimeBesides(const Timer& timer) const {
  Nanos next = events_.empty() ? kNever : events_.top().t;
  for (const Timer* other : timers_) {
    if (other != &timer) {
      next = std::min(next, other->due_);
    }
  }
  return next;
}

void Scheduler::Reset() {
  now_ = 0;
  time_limit_ = kNever;
  seq_ = 0;
  events_ = {};
  callables_.clear();
  free_slots_.clear();
  for (Timer* timer : timers_) {
    timer->due_ = kNever;
  }
  next_timer_ = kNever;
}

void Scheduler::Schedule(Nanos at, std::function<void()> fn) {
  uint32_t slot;
  if (free_slots_.empty()) {
    slot = static_cast<uint32_t>(callables_.size());
    callables_.push_back(std::move(fn));
  } else {
    slot = free_slots_.back();
    free_slots_.pop_back();
    callables_[slot] = std::move(fn);
  }
  events_.push(Event{std::max(at, now_), seq_++, slot});
}

void Scheduler::FireDue() {
  if (next_timer_ <= now_) {
    // Found afresh on the way: a timer that fires counts with the time it is re-armed for.
    next_timer_ = kNever;
    for (Timer* timer : timers_) {
      if (timer->due_ <= now_) {
        timer->due_ = kNever;
        timer->OnDue();
      } else {
        next_timer_ = std::min(next_timer_, timer->due_);
      }
    }
  }
  while (!events_.empty() && events_.top().t <= now_) {
    // Out of its slot before it runs: what it schedules may reuse the slot or grow the store.
    const uint32_t slot = events_.top().slot;
    events_.pop();
    auto fn = std::move(callables_[slot]);
    callables_[slot] = nullptr;
    free_slots_.push_back(slot);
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
  if (stop_request_ != nullptr && stop_request_->load(std::memory_order_relaxed) != 0) {
    time_limit_ = std::min(time_limit_, now_);
  }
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
    if (interrupt_check_ != nullptr) {
      interrupt_check_->TakeInterrupts();
    }
  }
  if (t > time_limit_) {
    MoveTimeTo(time_limit_);
    throw Parked{Ending::kTimeLimit};
  }
  MoveTimeTo(std::max(now_, t));
}

}  // namespace sim
