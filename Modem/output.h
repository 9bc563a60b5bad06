// What the modem says, in the order it says it: a queue of bytes, pauses and actions, drained by
// events on the bench's scheduler onto the modem's serial line.
//
// Bytes go to the line one at a time, each handed over when the one before it has left the
// wire, so a pause counts from the end of the last character sent, output queued later (an
// unsolicited line) lands behind what is already waiting, and dropping the queue (power lost)
// stops the modem mid-line as the real one would.
#ifndef MODEM_OUTPUT_H
#define MODEM_OUTPUT_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "Engine/lines.h"
#include "Engine/scheduler.h"

namespace modem {

class Output {
 public:
  Output(sim::Scheduler& scheduler, sim::UartWire& wire) : scheduler_(scheduler), wire_(wire) {}

  // Queues `bytes` behind everything already waiting.
  void Send(std::string_view bytes);
  // Makes the next output wait `pause` after the end of the output before it.
  void Pause(sim::Nanos pause);
  // Makes the next output start no earlier than device time `at`, and as soon after the output
  // before it as that allows.
  void NotBefore(sim::Nanos at);
  // Runs `action` once everything queued before it has been sent.
  void Then(std::function<void()> action);
  // Sends `bytes` as soon as the character on the wire has left, ahead of everything waiting,
  // even in the middle of a line: an unsolicited line as it can cut into a reply.
  void Interject(std::string_view bytes);
  // Drops everything not yet handed to the line. A character already on the wire still arrives.
  void Clear();

  // Sees each byte as it is handed over: it may change it, or return false to lose it (it then
  // takes no time on the wire). None by default.
  using Filter = std::function<bool(uint8_t*)>;
  void SetFilter(Filter filter) { filter_ = std::move(filter); }

 private:
  struct Item {
    sim::Nanos pause = 0;
    sim::Nanos not_before = 0;
    std::string bytes;
    std::function<void()> action;
  };

  void Kick();
  void ScheduleAt(sim::Nanos at);
  void Step(uint64_t generation);

  sim::Scheduler& scheduler_;
  sim::UartWire& wire_;
  std::deque<Item> queue_;
  size_t sent_ = 0;         // bytes of the front item already handed over
  bool paused_ = false;     // the front item's wait is over
  bool scheduled_ = false;  // a Step event is on the scheduler
  // Events outlive a Clear on the scheduler; each carries the generation it was made in, and
  // a Clear starts a new one, so stale events do nothing.
  uint64_t generation_ = 0;
  Filter filter_;
};

}  // namespace modem

#endif  // MODEM_OUTPUT_H
