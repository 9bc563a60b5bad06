// Keeps every edge and every character the bench's lines carried, for the tests and the VCD file.
#ifndef SIM_RECORDER_H
#define SIM_RECORDER_H

#include <vector>

#include "Engine/lines.h"

namespace sim {

class Recorder : public Observer {
 public:
  std::vector<PinEdge> pin_edges;
  std::vector<UartChar> uart_chars;

  // Off, nothing is kept: a long fuzzing or benchmark session does not grow.
  void set_recording(bool on) { recording_ = on; }
  // Power-on: empty, and recording.
  void Reset();

  void OnPin(const PinEdge& edge) override;
  void OnUartChar(const UartChar& c) override;
  void OnNote(Nanos, std::string_view) override {}

 private:
  bool recording_ = true;
};

}  // namespace sim

#endif  // SIM_RECORDER_H
