#include "Engine/trace_vcd.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>

#include "Engine/escape.h"

namespace sim {

std::string Stamp(Nanos t) {
  char text[40];
  snprintf(text, sizeof text, "[%5" PRIu64 ".%06" PRIu64 "]", t / kSecond,
           (t % kSecond) / kMicrosecond);
  return text;
}

void TraceWriter::OnPin(const PinEdge& edge) {
  EndSilentLines(edge.t);
  Emit(edge.t, std::string(Row(edge.signal).trace_name) + " " + std::to_string(edge.level));
}

void TraceWriter::OnUartChar(const UartChar& c) {
  // A character is heard of once it has arrived.
  EndSilentLines(c.t + BitTimes(10, c.baud), static_cast<int>(c.signal));
  Pending& p = pending_[static_cast<int>(c.signal)];
  if (!p.text.empty() && c.t > p.end + kTraceLineGap) {
    FlushLine(c.signal);
  }
  if (p.text.empty()) {
    p.start = c.t;
  }
  p.end = c.t + BitTimes(10, c.baud);
  p.baud = c.baud;
  p.text.push_back(static_cast<char>(c.value));
  if (c.value == '\n' || p.text.size() >= kMaxLineBytes) {
    FlushLine(c.signal);
  }
}

void TraceWriter::OnNote(Nanos t, std::string_view text) {
  EndSilentLines(t);
  Emit(t, std::string(text));
}

void TraceWriter::OnTimedLine(Nanos t, std::string_view text) {
  EndSilentLines(t);
  Emit(t, std::string(text));
}

void TraceWriter::CatchUp(Nanos now) {
  EndSilentLines(now);
  WriteBefore(Horizon());
}

// A character that would continue a line starts within kTraceLineGap of its end and is heard of one
// character time later; once device time is past that, nothing can, and the line is whole.
void TraceWriter::EndSilentLines(Nanos now, int except) {
  for (int s = 0; s < kSignalCount; ++s) {
    const Pending& p = pending_[s];
    if (s != except && !p.text.empty() && now > p.end + kTraceLineGap + BitTimes(10, p.baud)) {
      FlushLine(static_cast<Signal>(s));
    }
  }
}

void TraceWriter::Hold(Nanos since) {
  held_ = since;
  WriteBefore(Horizon());
}

void TraceWriter::Emit(Nanos t, std::string text) {
  waiting_.push(Waiting{t, seq_++, std::move(text)});
  WriteBefore(waiting_.size() > kMaxWaitingLines ? kNever : Horizon());
}

Nanos TraceWriter::Horizon() const {
  Nanos horizon = std::min(held_, wiring_.OldestInFlight());
  for (const Pending& p : pending_) {
    if (!p.text.empty()) {
      horizon = std::min(horizon, p.start);
    }
  }
  return horizon;
}

// Everything before `horizon`; everything when it is kNever.
void TraceWriter::WriteBefore(Nanos horizon) {
  while (!waiting_.empty() && (waiting_.top().t < horizon || horizon == kNever)) {
    fprintf(out_, "%s %s\n", Stamp(waiting_.top().t).c_str(), waiting_.top().text.c_str());
    waiting_.pop();
  }
}

void TraceWriter::FlushLine(Signal s) {
  Pending& p = pending_[static_cast<int>(s)];
  if (p.text.empty()) {
    return;
  }
  const Nanos start = p.start;
  std::string text = std::string(Row(s).trace_name) + " " + Escape(p.text);
  p.text.clear();
  Emit(start, std::move(text));
}

void TraceWriter::Flush() {
  for (int s = 0; s < kSignalCount; ++s) {
    FlushLine(static_cast<Signal>(s));
  }
  WriteBefore(kNever);
}

VcdWriter::VcdWriter(FILE* out, const Wiring* wiring, const Scheduler* scheduler)
    : out_(out), wiring_(wiring), scheduler_(scheduler) {
  Print("$version lte-sim $end\n$timescale 1ns $end\n$scope module board $end\n");
  for (int s = 0; s < kSignalCount; ++s) {
    Print("$var wire 1 %c %s $end\n", '!' + s,
          std::string(SignalName(static_cast<Signal>(s))).c_str());
  }
  Print("$upscope $end\n$enddefinitions $end\n");
  for (int s = 0; s < kSignalCount; ++s) {
    level_[s] = IsSerial(static_cast<Signal>(s)) ? '1' : '0';
  }
  Print("#0\n$dumpvars\n");
  for (int s = 0; s < kSignalCount; ++s) {
    Print("%c%c\n", level_[s], '!' + s);
  }
  Print("$end\n");
}

void VcdWriter::OnPin(const PinEdge& edge) {
  Add(edge.t, edge.signal, edge.level != 0 ? '1' : '0');
  Catch();
}

// Start bit, eight data bits from the least significant, stop bit.
void VcdWriter::OnUartChar(const UartChar& c) {
  Add(c.t, c.signal, '0');
  for (int bit = 0; bit < 8; ++bit) {
    Add(c.t + BitTimes(bit + 1, c.baud), c.signal, ((c.value >> bit) & 1) != 0 ? '1' : '0');
  }
  Add(c.t + BitTimes(9, c.baud), c.signal, '1');
  Catch();
}

void VcdWriter::Add(Nanos t, Signal signal, char value) {
  waiting_.push(Change{t, seq_++, static_cast<int>(signal), value});
}

void VcdWriter::Catch() {
  if (wiring_ != nullptr && scheduler_ != nullptr) {
    WriteBefore(std::min(scheduler_->Now(), wiring_->OldestInFlight()));
  }
}

// Several changes of one line at the same instant leave only the last one visible.
void VcdWriter::WriteBefore(Nanos horizon) {
  while (!waiting_.empty() && waiting_.top().t < horizon) {
    const Nanos t = waiting_.top().t;
    std::array<char, kSignalCount> next = level_;
    for (; !waiting_.empty() && waiting_.top().t == t; waiting_.pop()) {
      next[waiting_.top().signal] = waiting_.top().value;
    }
    if (next == level_) {
      continue;
    }
    if (t != last_) {
      Print("#%" PRIu64 "\n", t);
      last_ = t;
    }
    for (int s = 0; s < kSignalCount; ++s) {
      if (next[s] != level_[s]) {
        Print("%c%c\n", next[s], '!' + s);
      }
    }
    level_ = next;
  }
}

void VcdWriter::Finish(Nanos end) {
  WriteBefore(kNever);
  if (end > last_) {
    Print("#%" PRIu64 "\n", end);  // the end of the run
  }
  if (error_ == 0 && fflush(out_) != 0) {
    error_ = errno;
    if (on_error_) {
      on_error_(error_);
    }
  }
}

void VcdWriter::Print(const char* format, ...) {
  if (error_ != 0) {
    return;
  }
  va_list args;
  va_start(args, format);
  const int written = vfprintf(out_, format, args);
  va_end(args);
  if (written < 0) {
    error_ = errno != 0 ? errno : EIO;
    if (on_error_) {
      on_error_(error_);
    }
  }
}

void WriteVcd(FILE* out, const Recorder& records, Nanos end) {
  VcdWriter writer(out, nullptr, nullptr);
  for (const PinEdge& e : records.pin_edges) {
    writer.OnPin(e);
  }
  for (const UartChar& c : records.uart_chars) {
    writer.OnUartChar(c);
  }
  writer.Finish(end);
}

}  // namespace sim
