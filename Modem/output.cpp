#include "Modem/output.h"

#include <algorithm>
#include <utility>

namespace modem {

void Output::Send(std::string_view bytes) {
  if (bytes.empty()) {
    return;
  }
  queue_.push_back(Item{0, 0, std::string(bytes), {}});
  Kick();
}

void Output::Pause(sim::Nanos pause) {
  if (pause == 0) {
    return;
  }
  queue_.push_back(Item{pause, 0, {}, {}});
  Kick();
}

void Output::NotBefore(sim::Nanos at) {
  queue_.push_back(Item{0, at, {}, {}});
  Kick();
}

void Output::Then(std::function<void()> action) {
  queue_.push_back(Item{0, 0, {}, std::move(action)});
  Kick();
}

void Output::Interject(std::string_view bytes) {
  if (bytes.empty()) {
    return;
  }
  if (!queue_.empty() && sent_ > 0) {
    // The front item is under way: the rest of it follows the interjection at once, its wait
    // being over. One still waiting to start waits anew behind it.
    Item& front = queue_.front();
    front.bytes.erase(0, sent_);
    front.pause = 0;
    front.not_before = 0;
  }
  sent_ = 0;
  paused_ = false;
  queue_.push_front(Item{0, 0, std::string(bytes), {}});
  // Whatever step was due belongs to the old order; start a drain from now.
  ++generation_;
  scheduled_ = true;
  ScheduleAt(scheduler_.Now());
}

void Output::Clear() {
  queue_.clear();
  sent_ = 0;
  paused_ = false;
  scheduled_ = false;
  ++generation_;
}

void Output::Kick() {
  if (!scheduled_) {
    scheduled_ = true;
    ScheduleAt(scheduler_.Now());
  }
}

void Output::ScheduleAt(sim::Nanos at) {
  const uint64_t generation = generation_;
  scheduler_.Schedule(at, [this, generation] { Step(generation); });
}

// `scheduled_` stays set while a step runs, so output queued by an action joins this drain
// instead of starting a second one.
void Output::Step(uint64_t generation) {
  if (generation != generation_) {
    return;
  }
  while (!queue_.empty()) {
    Item& item = queue_.front();
    if (!paused_) {
      paused_ = true;
      const sim::Nanos free = std::max(scheduler_.Now(), wire_.FreeAt());
      const sim::Nanos start = std::max(free + item.pause, item.not_before);
      if (start > scheduler_.Now()) {
        ScheduleAt(start);
        return;
      }
    }
    while (sent_ < item.bytes.size()) {
      uint8_t value = static_cast<uint8_t>(item.bytes[sent_++]);
      if (filter_ && !filter_(&value)) {
        continue;
      }
      wire_.Send(value);
      ScheduleAt(wire_.FreeAt());
      return;
    }
    std::function<void()> action = std::move(item.action);
    queue_.pop_front();
    sent_ = 0;
    paused_ = false;
    if (action) {
      action();
      if (generation != generation_) {
        return;  // the action cleared the queue; whatever it queued since drains on its own
      }
    }
  }
  scheduled_ = false;
}

}  // namespace modem
