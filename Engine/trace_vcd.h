// What the board recorded, in forms people and tools read: the live trace and a VCD file.
#ifndef SIM_TRACE_VCD_H
#define SIM_TRACE_VCD_H

#include <array>
#include <cstdio>
#include <functional>
#include <queue>
#include <string>
#include <vector>

#include "Engine/recorder.h"
#include "Engine/wiring.h"

namespace sim {

// A silence this long on a serial line ends the line being gathered for the trace.
inline constexpr Nanos kTraceLineGap = 2 * kMillisecond;

// "[   12.750100]": seconds and microseconds of device time.
std::string Stamp(Nanos t);

// Writes every pin change, every line of serial traffic and every note, in time order. Serial
// bytes are gathered into lines: a line ends at LF, when its line falls silent, or at
// kMaxLineBytes, so that an endless stream without a line end holds no more than that.
//
// A serial line is stamped with its start but known only at its end, and a character is heard
// of only once it has arrived; so that the trace reads in device time, every line waits until no
// line that began before it can still come: a serial line being gathered, a character still on
// its way on one of the wiring's lines, or a line being made from the time given to Hold. When
// more than kMaxWaitingLines wait, all of them are written: what waits stays bounded. A serial
// line that has fallen silent is ended as soon as the writer learns that device time has passed
// its silence: at the next record of any line, or at CatchUp.
class TraceWriter : public Observer {
 public:
  // `wiring` tells which characters are still on their way; it outlives the writer.
  TraceWriter(FILE* out, const Wiring& wiring) : out_(out), wiring_(wiring) {}
  void OnPin(const PinEdge& edge) override;
  void OnUartChar(const UartChar& c) override;
  void OnNote(Nanos t, std::string_view text) override;
  // Writes the lines still being gathered.
  void Flush();

  // Device time is `now`: the lines silent since long enough end, and what no longer waits for
  // anything is written. For runs watched as they go (the wall clock's pace, a pseudo-terminal),
  // where the next record may be long in coming.
  void CatchUp(Nanos now);
  // A line that will begin at `since` is still being made; kNever when none is.
  void Hold(Nanos since);
  // A line at `t` of a stream that starts lines before it knows them whole (the register trace).
  void OnTimedLine(Nanos t, std::string_view text);

  static constexpr size_t kMaxLineBytes = 4096;
  static constexpr size_t kMaxWaitingLines = 65536;

 private:
  struct Pending {
    Nanos start = 0;
    Nanos end = 0;
    uint32_t baud = 0;
    std::string text;
  };
  struct Waiting {
    Nanos t;
    uint64_t seq;  // lines of one instant keep the order they came in
    std::string text;
    bool operator>(const Waiting& o) const { return t != o.t ? t > o.t : seq > o.seq; }
  };
  void FlushLine(Signal s);
  // Ends the serial lines that no character still to be heard of can continue, device time being
  // at least `now`; `except`'s own line its next character ends.
  void EndSilentLines(Nanos now, int except = -1);
  void Emit(Nanos t, std::string text);
  void WriteBefore(Nanos horizon);
  Nanos Horizon() const;

  FILE* out_;
  std::array<Pending, kSignalCount> pending_{};
  const Wiring& wiring_;
  Nanos held_ = kNever;
  uint64_t seq_ = 0;
  std::priority_queue<Waiting, std::vector<Waiting>, std::greater<>> waiting_;
};

// Writes every line of the wiring, the logic lines as they were driven and the serial lines as
// 8N1 waveforms (idle high), as a value change dump with a 1 ns timescale, while the run goes.
// Each instant is written once no record still to come can change it: a character towards the
// board is reported when it has arrived, so changes wait until the oldest character still on a
// line (Wiring::OldestInFlight) and device time have passed them. What waits is bounded by the
// characters in flight, not by the length of the run.
class VcdWriter : public Observer {
 public:
  // Writes the header. With `wiring` (and its scheduler) null, nothing is written before Finish:
  // the records may then come in any order of time.
  VcdWriter(FILE* out, const Wiring* wiring, const Scheduler* scheduler);
  void OnPin(const PinEdge& edge) override;
  void OnUartChar(const UartChar& c) override;
  void OnNote(Nanos, std::string_view) override {}
  // Writes what still waits, then the end of the run at `end`.
  void Finish(Nanos end);

  // The errno of the first write that failed, 0 while every write went well. After a failure
  // nothing more is written.
  int error() const { return error_; }
  // Called once, at the first failed write, with its errno.
  void SetErrorHandler(std::function<void(int)> handler) { on_error_ = std::move(handler); }

 private:
  struct Change {
    Nanos t;
    uint64_t seq;  // the order the changes were reported in, which decides within an instant
    int signal;
    char value;
    bool operator>(const Change& o) const { return t != o.t ? t > o.t : seq > o.seq; }
  };

  void Add(Nanos t, Signal signal, char value);
  // Writes every instant before `horizon`.
  void WriteBefore(Nanos horizon);
  void Catch();
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  FILE* out_;
  const Wiring* wiring_;
  const Scheduler* scheduler_;
  std::priority_queue<Change, std::vector<Change>, std::greater<>> waiting_;
  uint64_t seq_ = 0;
  std::array<char, kSignalCount> level_{};
  Nanos last_ = 0;
  int error_ = 0;
  std::function<void(int)> on_error_;
};

// The whole dump of `records` at once, ending at `end`.
void WriteVcd(FILE* out, const Recorder& records, Nanos end);

}  // namespace sim

#endif  // SIM_TRACE_VCD_H
