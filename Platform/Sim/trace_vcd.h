// What the board recorded, in forms people and tools read: the live trace and a VCD file.
#ifndef SIM_TRACE_VCD_H
#define SIM_TRACE_VCD_H

#include <array>
#include <cstdio>
#include <string>

#include "recorder.h"
#include "wiring.h"

namespace sim {

// "[   12.750100]": seconds and microseconds of device time.
std::string Stamp(Nanos t);

// Writes every pin change, every line of serial traffic and every note as it happens. Serial
// bytes are gathered into lines: a line ends at LF, or when its line falls silent.
class TraceWriter : public Observer {
 public:
  explicit TraceWriter(FILE* out) : out_(out) {}
  void OnPin(const PinEdge& edge) override;
  void OnUartChar(const UartChar& c) override;
  void OnNote(Nanos t, std::string_view text) override;
  // Writes the lines still being gathered.
  void Flush();

 private:
  struct Pending {
    Nanos start = 0;
    Nanos end = 0;
    std::string text;
  };
  void FlushLine(Signal s);

  FILE* out_;
  std::array<Pending, kSignalCount> pending_{};
};

// Writes every line of the wiring, the logic lines as they were driven and the serial lines as
// 8N1 waveforms (idle high), as a value change dump with a 1 ns timescale that ends at `end`.
void WriteVcd(FILE* out, const Recorder& records, Nanos end);

}  // namespace sim

#endif  // SIM_TRACE_VCD_H
