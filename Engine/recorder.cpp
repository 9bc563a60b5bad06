#include "Engine/recorder.h"

namespace sim {

void Recorder::Reset() {
  pin_edges.clear();
  uart_chars.clear();
  recording_ = true;
}

void Recorder::OnPin(const PinEdge& edge) {
  if (recording_) {
    pin_edges.push_back(edge);
  }
}

void Recorder::OnUartChar(const UartChar& c) {
  if (recording_) {
    uart_chars.push_back(c);
  }
}

}  // namespace sim
