// monitor break on what the bench's trace prints: watches the lines as the trace does and tells
// when one of them matches. A serial line is gathered by the trace's own rules (it ends at LF,
// after a silence or at the trace's longest line) and matched as the trace shows it, escaped, so
// a break strikes exactly on what the trace would print.
#ifndef EMU_DEBUG_BENCH_WATCH_H
#define EMU_DEBUG_BENCH_WATCH_H

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/lines.h"
#include "Engine/wiring.h"

namespace emu::debug {

// What a monitor break waits for: lines of one line of the wiring (`signal`) whose text, after the
// line's name, contains `text`; or, without a signal, a note of the modem containing `text`.
struct BenchPattern {
  int number;
  std::optional<sim::Signal> signal;
  std::string text;
};

// Reads "USART1 < TEXT", "LPUART1 > TEXT", "PB15 1", "EG91 off": nullopt and `error` set when
// WHAT names no line or note the trace prints.
std::optional<BenchPattern> ParseBenchPattern(int number, std::string_view what,
                                              std::string* error);
// As `monitor breaks` lists it: the same words.
std::string Describe(const BenchPattern& pattern);

class BenchWatch : public sim::Observer {
 public:
  struct Strike {
    int number;
    std::string line;  // the trace's line, as far as it had come (without its stamp)
  };
  // `on_strike` is called at the first match since the last Clear of the strike (at the record
  // that completed the match: the byte, the edge or the note).
  explicit BenchWatch(std::function<void()> on_strike) : on_strike_(std::move(on_strike)) {}

  void Add(BenchPattern pattern) { patterns_.push_back(std::move(pattern)); }
  bool Remove(int number);
  void RemoveAll() { patterns_.clear(); }
  // The match that struck, until ClearStrike.
  const std::optional<Strike>& struck() const { return struck_; }
  void ClearStrike() { struck_.reset(); }
  // Power-on: no line being gathered.
  void Reset();

  void OnPin(const sim::PinEdge& edge) override;
  void OnUartChar(const sim::UartChar& c) override;
  void OnNote(sim::Nanos t, std::string_view text) override;

 private:
  struct Gathered {
    sim::Nanos end = 0;
    std::string bytes;
    std::string shown;                // the bytes as the trace shows them
    std::vector<int> struck_numbers;  // each break strikes once a line
  };
  void Match(std::optional<sim::Signal> signal, std::string_view shown, std::string_view line,
             std::vector<int>* once);

  std::function<void()> on_strike_;
  std::vector<BenchPattern> patterns_;
  std::array<Gathered, sim::kSignalCount> lines_{};
  std::optional<Strike> struck_;
};

}  // namespace emu::debug

#endif  // EMU_DEBUG_BENCH_WATCH_H
