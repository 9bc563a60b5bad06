// Records the modem side of a run as a replay file (scenarios/README.md): each command line the
// firmware sends as a '>' line, what the modem sends as '<' and '<|' lines with '@' pauses, so
// that `--replay` of the file plays the same bytes at the same times, to the millisecond. It
// watches the bench's lines only, so it records the stand-in, a replay or a real module on a
// serial port alike.
//
// What a replay modem adds by itself is left out, and what it would not hear is not written: the
// recording follows the power behaviour a replay modem has on the same control lines
// (modem.h). Output before it would switch on is lost to the replay (it is silent while off);
// boot output is timed from switching on; once it would begin to power down nothing more is
// recorded, as the replay sends its own "POWERED DOWN" and a later switch-on would play the file
// from its start again. Command lines sent while it would be off are not written either.
//
// Timing: a reply's pause counts from its command's CR, or from the end of the output before it
// when that is later, as the replay counts it. Pauses are rounded to whole milliseconds against
// the times the replay will play, so a byte lands within half a millisecond of its recorded time
// and the rounding never adds up.
//
// Every line goes out whole as it is known (line-buffered), so a run that ends early leaves a
// valid file up to that point.
#ifndef MODEM_REPLAY_RECORDER_H
#define MODEM_REPLAY_RECORDER_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>

#include "Engine/lines.h"

namespace modem {

class ReplayRecorder : public sim::Observer {
 public:
  // Writes to `out` (which it does not close); `source` says in the header what was recorded.
  ReplayRecorder(FILE* out, std::string_view source);

  void OnPin(const sim::PinEdge& edge) override;
  void OnUartChar(const sim::UartChar& c) override;
  void OnNote(sim::Nanos, std::string_view) override {}

  // Writes everything still waiting (at the end of the run, however it ended).
  void Finish();
  // The errno of the first write that failed, 0 while every write went well.
  int error() const { return error_; }

 private:
  enum class Kind { kPin, kFromBoard, kToBoard };
  // What the lines carried, by the time it takes effect at the modem: a pin edge when it
  // happens, a character from the board when it has arrived, one to the board when it starts.
  struct Event {
    sim::Nanos t;
    uint64_t seq;
    Kind kind;
    sim::Signal signal;
    uint8_t value;
    sim::Nanos length;  // of a character on the wire
  };
  enum class Power { kOff, kOn, kDone };

  void Add(const Event& e);
  void Process(sim::Nanos horizon);
  void Handle(const Event& e);
  void AdvancePower(sim::Nanos t);
  void OnPinEdge(sim::Signal signal, bool level, sim::Nanos t);
  void FromBoard(uint8_t value, sim::Nanos t);
  void ToBoard(uint8_t value, sim::Nanos t, sim::Nanos length);
  void EndText();
  void Write(std::string_view line);

  FILE* out_;
  std::deque<Event> waiting_;  // sorted by time, then seq
  uint64_t seq_ = 0;
  sim::Nanos latest_ = 0;   // the latest time an event was reported at
  sim::Nanos longest_ = 0;  // the longest character seen

  // The replay modem's power as the control lines make it.
  Power power_ = Power::kOff;
  bool enable_ = false;
  bool key_ = false;
  sim::Nanos on_press_ = sim::kNever;   // both lines high since then, while off
  sim::Nanos off_press_ = sim::kNever;  // the key pressed since then, while on

  // The session being written.
  std::string typing_;     // the command line coming in
  bool after_cr_ = false;  // an LF right after a CR is no part of a line
  std::string text_;       // bytes of the current '<' line
  sim::Nanos ref_ = 0;     // where the replay counts the next pause from
  int error_ = 0;
};

}  // namespace modem

#endif  // MODEM_REPLAY_RECORDER_H
