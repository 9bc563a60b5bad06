#include "Modem/replay_recorder.h"

#include <algorithm>
#include <cerrno>

#include "Engine/escape.h"
#include "Engine/trace_vcd.h"
#include "Engine/wiring.h"
#include "Modem/modem.h"
#include "Modem/scenario.h"

namespace modem {

namespace {

// A '<|' line of bytes with no line end holds at most this many, so that a stream of binary
// output still makes lines of a bounded length.
constexpr size_t kMaxTextBytes = 256;

bool Printable(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

std::string Seconds(sim::Nanos t) {
  const std::string stamp = sim::Stamp(t);  // "[   12.750100]"
  const size_t first = stamp.find_first_not_of("[ ");
  return stamp.substr(first, stamp.size() - 1 - first) + " s";
}

}  // namespace

ReplayRecorder::ReplayRecorder(FILE* out, std::string_view source) : out_(out) {
  Write("# Recorded by lte-sim: " + std::string(source));
  Write("# Play it with:  lte-sim --replay FILE");
}

void ReplayRecorder::OnPin(const sim::PinEdge& edge) {
  if (edge.signal == sim::Signal::kModemEnable || edge.signal == sim::Signal::kModemPowerKey) {
    Add(Event{edge.t, seq_++, Kind::kPin, edge.signal, edge.level, 0});
    latest_ = std::max(latest_, edge.t);
    Process(latest_ - std::min(latest_, 2 * longest_));
  }
}

void ReplayRecorder::OnUartChar(const sim::UartChar& c) {
  const sim::Nanos length = sim::BitTimes(10, c.baud);
  longest_ = std::max(longest_, length);
  if (c.signal == sim::Signal::kModemLinkTx) {
    // Reported as it starts; it reaches the modem when it has arrived.
    Add(Event{c.t + length, seq_++, Kind::kFromBoard, c.signal, c.value, length});
    latest_ = std::max(latest_, c.t);
  } else if (c.signal == sim::Signal::kModemLinkRx) {
    // Reported as it arrives, stamped with its start.
    Add(Event{c.t, seq_++, Kind::kToBoard, c.signal, c.value, length});
    latest_ = std::max(latest_, c.t + length);
  } else {
    return;
  }
  // Nothing reported from now on takes effect earlier than a character's length ago.
  Process(latest_ - std::min(latest_, 2 * longest_));
}

void ReplayRecorder::Finish() {
  Process(sim::kNever);
  EndText();
  if (out_ != nullptr && fflush(out_) != 0 && error_ == 0) {
    error_ = errno;
  }
}

void ReplayRecorder::Add(const Event& e) {
  const auto at = std::upper_bound(
      waiting_.begin(), waiting_.end(), e,
      [](const auto& a, const auto& b) { return a.t != b.t ? a.t < b.t : a.seq < b.seq; });
  waiting_.insert(at, e);
}

void ReplayRecorder::Process(sim::Nanos horizon) {
  while (!waiting_.empty() && (waiting_.front().t < horizon || horizon == sim::kNever)) {
    const Event e = waiting_.front();
    waiting_.pop_front();
    AdvancePower(e.t);
    Handle(e);
  }
}

void ReplayRecorder::Handle(const Event& e) {
  switch (e.kind) {
    case Kind::kPin:
      OnPinEdge(e.signal, e.value != 0, e.t);
      break;
    case Kind::kFromBoard:
      if (power_ == Power::kOn) {
        FromBoard(e.value, e.t);
      }
      break;
    case Kind::kToBoard:
      if (power_ == Power::kOn) {
        ToBoard(e.value, e.t, e.length);
      }
      break;
  }
}

// The replay modem's own timers, as they would have run out before `t`.
void ReplayRecorder::AdvancePower(sim::Nanos t) {
  if (power_ == Power::kOff && on_press_ != sim::kNever && on_press_ + kPowerOnPress <= t) {
    power_ = Power::kOn;
    ref_ = on_press_ + kPowerOnPress;
    typing_.clear();
    after_cr_ = false;
    Write("");
    Write("# Switched on at " + Seconds(ref_) + ": the boot output, timed from then.");
  }
  if (power_ == Power::kOn && off_press_ != sim::kNever && off_press_ + kPowerOffPress <= t) {
    EndText();
    power_ = Power::kDone;
    Write("");
    Write("# Powering down at " + Seconds(off_press_ + kPowerOffPress) +
          ": the replay says POWERED DOWN itself.");
  }
}

void ReplayRecorder::OnPinEdge(sim::Signal signal, bool level, sim::Nanos t) {
  const bool was_pressed = enable_ && key_;
  (signal == sim::Signal::kModemEnable ? enable_ : key_) = level;
  if (signal == sim::Signal::kModemEnable && !level && power_ == Power::kOn) {
    EndText();
    power_ = Power::kDone;
    Write("");
    Write("# The enable line fell at " + Seconds(t) + ": off.");
  }
  if (power_ == Power::kOff) {
    on_press_ = enable_ && key_ ? (was_pressed ? on_press_ : t) : sim::kNever;
  } else if (power_ == Power::kOn && signal == sim::Signal::kModemPowerKey) {
    off_press_ = level ? t : sim::kNever;
  }
}

// A character reaches the modem: a CR ends a command line (an LF right after it is dropped, an
// empty line is none), and its reply starts from here.
void ReplayRecorder::FromBoard(uint8_t value, sim::Nanos t) {
  if (after_cr_ && value == '\n') {
    after_cr_ = false;
    return;
  }
  after_cr_ = value == '\r';
  if (value != '\r') {
    typing_.push_back(static_cast<char>(value));
    return;
  }
  if (typing_.empty()) {
    return;
  }
  EndText();
  if (Printable(typing_) && typing_.size() <= LineReader::kMaxLine) {
    Write("");
    Write("> " + typing_);
  } else {
    // A '>' line holds text only; the replay answers such a line ERROR by itself.
    Write("# A command line a replay cannot name: " + sim::Escape(typing_, '\0', 80));
  }
  typing_.clear();
  ref_ = std::max(ref_, t);
}

void ReplayRecorder::ToBoard(uint8_t value, sim::Nanos t, sim::Nanos length) {
  const sim::Nanos pause = t > ref_ ? t - ref_ : 0;
  const sim::Nanos ms = (pause + sim::kMillisecond / 2) / sim::kMillisecond;
  if (ms > 0) {
    EndText();
    for (sim::Nanos left = ms; left > 0;) {
      const sim::Nanos step = std::min<sim::Nanos>(left, kMaxScenarioMillis);
      Write("@ " + std::to_string(step));
      left -= step;
    }
  }
  // Where the replay will play it: the pauses so far, rounded, and the bytes back to back.
  ref_ += ms * sim::kMillisecond + length;
  text_.push_back(static_cast<char>(value));
  if (text_.ends_with("\r\n") || text_.size() >= kMaxTextBytes) {
    EndText();
  }
}

void ReplayRecorder::EndText() {
  if (text_.empty()) {
    return;
  }
  if (text_.ends_with("\r\n")) {
    const std::string_view line(text_.data(), text_.size() - 2);
    Write(line.empty() ? "<" : "< " + sim::Escape(line));
  } else {
    Write("<| " + sim::Escape(text_));
  }
  text_.clear();
}

void ReplayRecorder::Write(std::string_view line) {
  if (error_ != 0) {
    return;
  }
  // Line by line to the file, so that a run cut short leaves every line it has whole.
  if (fwrite(line.data(), 1, line.size(), out_) != line.size() || fputc('\n', out_) == EOF ||
      fflush(out_) != 0) {
    error_ = errno;
  }
}

}  // namespace modem
