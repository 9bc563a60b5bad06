// The idle-poll rule: when the tick function is entered twice from the same call site (LR) with no
// progress in between (no peripheral access, no store to the image's static data, no exception),
// nothing the firmware looks at can change before the next event, so the core may let time jump
// to it. Two simpler rules drifted: "two readings with no interrupt between" (the transmit loop
// reads the tick per character) and "the same call site" alone (the receive buffer's drain).
#ifndef EMU_IDLE_POLL_H
#define EMU_IDLE_POLL_H

#include <cstdint>

namespace emu {

class IdlePoll {
 public:
  explicit IdlePoll(bool enabled) : enabled_(enabled) {}

  bool Enabled() const { return enabled_; }
  void Reset() {
    progress_ = true;
    call_site_ = 0;
    jump_ = false;
  }
  // Something the firmware could look at changed.
  void Progress() { progress_ = true; }
  // The tick function is entered from `call_site`: true when time may jump to the next event
  // (the jump is asked for until TakeJump).
  bool Reading(uint32_t call_site) {
    const bool idle = enabled_ && !progress_ && call_site == call_site_;
    call_site_ = call_site;
    progress_ = false;
    jump_ = jump_ || idle;
    return idle;
  }
  // True once after a reading that asked for the jump.
  bool TakeJump() {
    const bool jump = jump_;
    jump_ = false;
    return jump;
  }

 private:
  bool enabled_;
  bool progress_ = true;    // since the last reading
  uint32_t call_site_ = 0;  // of the last reading
  bool jump_ = false;
};

}  // namespace emu

#endif  // EMU_IDLE_POLL_H
