#include "trace_vcd.h"

#include <algorithm>
#include <cinttypes>
#include <vector>

#include "escape.h"

namespace sim {

namespace {

// A silence this long on a serial line ends the line being gathered for the trace.
constexpr Nanos kLineGap = 2 * kMillisecond;

struct Change {
  Nanos t;
  int signal;
  char value;
};

// Start bit, eight data bits from the least significant, stop bit.
void AddWaveform(const UartChar& c, std::vector<Change>& out) {
  const int s = static_cast<int>(c.signal);
  out.push_back({c.t, s, '0'});
  for (int bit = 0; bit < 8; ++bit) {
    out.push_back({c.t + BitTimes(bit + 1, c.baud), s, ((c.value >> bit) & 1) != 0 ? '1' : '0'});
  }
  out.push_back({c.t + BitTimes(9, c.baud), s, '1'});
}

}  // namespace

std::string Stamp(Nanos t) {
  char text[40];
  snprintf(text, sizeof text, "[%5" PRIu64 ".%06" PRIu64 "]", t / kSecond,
           (t % kSecond) / kMicrosecond);
  return text;
}

void TraceWriter::OnPin(const PinEdge& edge) {
  fprintf(out_, "%s %s %d\n", Stamp(edge.t).c_str(),
          std::string(Row(edge.signal).trace_name).c_str(), edge.level);
}

void TraceWriter::OnUartChar(const UartChar& c) {
  Pending& p = pending_[static_cast<int>(c.signal)];
  if (!p.text.empty() && c.t > p.end + kLineGap) {
    FlushLine(c.signal);
  }
  if (p.text.empty()) {
    p.start = c.t;
  }
  p.end = c.t + BitTimes(10, c.baud);
  p.text.push_back(static_cast<char>(c.value));
  if (c.value == '\n') {
    FlushLine(c.signal);
  }
}

void TraceWriter::OnNote(Nanos t, std::string_view text) {
  fprintf(out_, "%s %.*s\n", Stamp(t).c_str(), static_cast<int>(text.size()), text.data());
}

void TraceWriter::FlushLine(Signal s) {
  Pending& p = pending_[static_cast<int>(s)];
  if (p.text.empty()) {
    return;
  }
  fprintf(out_, "%s %s %s\n", Stamp(p.start).c_str(), std::string(Row(s).trace_name).c_str(),
          Escape(p.text).c_str());
  p.text.clear();
}

void TraceWriter::Flush() {
  for (int s = 0; s < kSignalCount; ++s) {
    FlushLine(static_cast<Signal>(s));
  }
}

void WriteVcd(FILE* out, const Recorder& records, Nanos end) {
  std::vector<Change> changes;
  for (const PinEdge& e : records.pin_edges) {
    changes.push_back({e.t, static_cast<int>(e.signal), e.level != 0 ? '1' : '0'});
  }
  for (const UartChar& c : records.uart_chars) {
    AddWaveform(c, changes);
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& x, const Change& y) { return x.t < y.t; });

  fprintf(out, "$version lte-sim $end\n$timescale 1ns $end\n$scope module board $end\n");
  for (int s = 0; s < kSignalCount; ++s) {
    fprintf(out, "$var wire 1 %c %s $end\n", '!' + s,
            std::string(SignalName(static_cast<Signal>(s))).c_str());
  }
  fprintf(out, "$upscope $end\n$enddefinitions $end\n");

  std::array<char, kSignalCount> level{};
  for (int s = 0; s < kSignalCount; ++s) {
    level[s] = IsSerial(static_cast<Signal>(s)) ? '1' : '0';
  }
  fprintf(out, "#0\n$dumpvars\n");
  for (int s = 0; s < kSignalCount; ++s) {
    fprintf(out, "%c%c\n", level[s], '!' + s);
  }
  fprintf(out, "$end\n");

  // Several changes of one line at the same instant leave only the last one visible.
  Nanos last = 0;
  size_t i = 0;
  while (i < changes.size()) {
    const Nanos t = changes[i].t;
    std::array<char, kSignalCount> next = level;
    for (; i < changes.size() && changes[i].t == t; ++i) {
      next[changes[i].signal] = changes[i].value;
    }
    if (next == level) {
      continue;
    }
    if (t != last) {
      fprintf(out, "#%" PRIu64 "\n", t);
      last = t;
    }
    for (int s = 0; s < kSignalCount; ++s) {
      if (next[s] != level[s]) {
        fprintf(out, "%c%c\n", next[s], '!' + s);
      }
    }
    level = next;
  }
  if (end > last) {
    fprintf(out, "#%" PRIu64 "\n", end);  // the end of the run
  }
}

}  // namespace sim
