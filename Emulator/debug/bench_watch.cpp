#include "Emulator/debug/bench_watch.h"

#include <algorithm>

#include "Engine/escape.h"
#include "Engine/trace_vcd.h"

namespace emu::debug {

namespace {

constexpr std::string_view kModemNote = "EG91";

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<BenchPattern> ParseBenchPattern(int number, std::string_view what,
                                              std::string* error) {
  for (const sim::LineRow& row : sim::kLines) {
    const std::string name = std::string(row.trace_name) + " ";
    if (!StartsWith(what, name) && what != row.trace_name) {
      continue;
    }
    const std::string_view text = what.size() > name.size() ? what.substr(name.size()) : "";
    if (!sim::IsSerial(row.signal) && text != "0" && text != "1") {
      *error = "a pin is 0 or 1: 'monitor break " + std::string(row.trace_name) + " 1'";
      return std::nullopt;
    }
    return BenchPattern{number, row.signal, std::string(text)};
  }
  if (StartsWith(what, kModemNote)) {
    return BenchPattern{number, std::nullopt, std::string(what)};
  }
  *error = "'" + std::string(what) +
           "' is no line of the trace: USART1 < TEXT, USART1 > TEXT, LPUART1 > TEXT, PB0/PB4/"
           "PB7/PB15 0|1, EG91 TEXT or time SECONDS";
  return std::nullopt;
}

std::string Describe(const BenchPattern& pattern) {
  if (!pattern.signal) {
    return pattern.text;
  }
  return std::string(sim::Row(*pattern.signal).trace_name) + " " + pattern.text;
}

bool BenchWatch::Remove(int number) {
  const auto at = std::find_if(patterns_.begin(), patterns_.end(),
                               [&](const BenchPattern& p) { return p.number == number; });
  if (at == patterns_.end()) {
    return false;
  }
  patterns_.erase(at);
  return true;
}

void BenchWatch::Reset() {
  lines_ = {};
  struck_.reset();
}

void BenchWatch::OnPin(const sim::PinEdge& edge) {
  const std::string level = std::to_string(edge.level);
  Match(edge.signal, level, std::string(sim::Row(edge.signal).trace_name) + " " + level, nullptr);
}

// Gathered as TraceWriter gathers a line: a silence longer than the trace's gap begins a new one,
// LF and the longest line end one.
void BenchWatch::OnUartChar(const sim::UartChar& c) {
  Gathered& g = lines_[static_cast<int>(c.signal)];
  if (!g.bytes.empty() && c.t > g.end + sim::kTraceLineGap) {
    g = Gathered{};
  }
  const char byte = static_cast<char>(c.value);
  g.end = c.t + sim::BitTimes(10, c.baud);
  g.bytes.push_back(byte);
  g.shown += sim::Escape(std::string_view(&byte, 1));
  if (!patterns_.empty()) {
    Match(c.signal, g.shown, std::string(sim::Row(c.signal).trace_name) + " " + g.shown,
          &g.struck_numbers);
  }
  if (byte == '\n' || g.bytes.size() >= sim::TraceWriter::kMaxLineBytes) {
    g = Gathered{};
  }
}

void BenchWatch::OnNote(sim::Nanos, std::string_view text) {
  if (StartsWith(text, kModemNote)) {
    Match(std::nullopt, text, text, nullptr);
  }
}

void BenchWatch::Match(std::optional<sim::Signal> signal, std::string_view shown,
                       std::string_view line, std::vector<int>* once) {
  for (const BenchPattern& p : patterns_) {
    if (p.signal != signal || shown.find(p.text) == std::string_view::npos) {
      continue;
    }
    if (once) {
      if (std::find(once->begin(), once->end(), p.number) != once->end()) {
        continue;
      }
      once->push_back(p.number);
    }
    if (!struck_) {
      struck_ = Strike{p.number, std::string(line)};
      on_strike_();
    }
  }
}

}  // namespace emu::debug
