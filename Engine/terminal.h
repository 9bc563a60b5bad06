// What sits at the far end of the console port: it keeps every character the board sends and
// passes each on to a sink (lte-sim writes it to standard output).
#ifndef SIM_TERMINAL_H
#define SIM_TERMINAL_H

#include <cstdint>
#include <functional>
#include <string>

#include "Engine/lines.h"

namespace sim {

class Terminal : public UartPeer {
 public:
  std::string text;  // every character received since power-on

  // Kept across Reset, like whatever the sink writes to.
  void SetSink(std::function<void(uint8_t)> sink) { sink_ = std::move(sink); }
  void Reset() { text.clear(); }

  void OnCharFromBoard(uint8_t value) override {
    text.push_back(static_cast<char>(value));
    if (sink_) {
      sink_(value);
    }
  }

 private:
  std::function<void(uint8_t)> sink_;
};

}  // namespace sim

#endif  // SIM_TERMINAL_H
