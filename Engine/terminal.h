// What sits at the far end of the console port: it keeps every character the board sends and
// passes each on to a sink (lte-sim writes it to standard output).
#ifndef SIM_TERMINAL_H
#define SIM_TERMINAL_H

#include <cstddef>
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
  // Muted, the sink hears nothing (the text is still kept).
  void Mute(bool muted) { muted_ = muted; }
  // From now on `text` holds no more than the last 2 * `max` characters or so (0: all of them),
  // for a run whose console is read as it passes and may print without end.
  void KeepTail(size_t max) { tail_max_ = max; }

  void OnCharFromBoard(uint8_t value) override {
    text.push_back(static_cast<char>(value));
    if (tail_max_ != 0 && text.size() >= 2 * tail_max_) {
      text.erase(0, text.size() - tail_max_);
    }
    if (sink_ && !muted_) {
      sink_(value);
    }
  }

 private:
  std::function<void(uint8_t)> sink_;
  size_t tail_max_ = 0;
  bool muted_ = false;
};

}  // namespace sim

#endif  // SIM_TERMINAL_H
