// The register-poll rule: a loop that waits for a status register to change (a transmitter's
// empty flag, say) reads it again and again with nothing else to do. When one instruction reads
// the same value from the same register again with nothing done in between (no other access, no
// store to the image's static data, no exception, no debugger's halt), and the core's registers
// and the live stack are the same at two such reads running, the loop is at a fixed point: it
// repeats every `period` cycles, exactly, until the register changes. Its model says until when
// it cannot (Peripheral::HoldsUntil); an event may change it too. So time may jump over whole
// periods up to the first of these, and the run goes on cycle for cycle as if the core had run
// every pass: the same instruction reads the new value at the same cycle.
//
// Unlike the idle-poll rule the jump is exact, so it needs no call site to trust: it looks at the
// whole state instead, and only where a model vouches for its register.
#ifndef EMU_REGISTER_POLL_H
#define EMU_REGISTER_POLL_H

#include <cstdint>
#include <optional>
#include <vector>

#include "Emulator/cpu/timeline.h"

namespace emu {

class RegisterPoll {
 public:
  // One read of a register by an instruction.
  struct Read {
    uint32_t pc = 0;
    uint32_t address = 0;
    unsigned size = 0;
    uint32_t value = 0;
    bool operator==(const Read&) const = default;
  };
  // What a pass of the loop depends on besides the register: the core's registers and the live
  // stack, as the core captures them at a read.
  struct State {
    std::vector<uint64_t> registers;
    std::vector<uint8_t> stack;
    bool operator==(const State&) const = default;
  };
  // A fixed point found: passes of `period` cycles that may be jumped over until `holds`.
  struct Jump {
    uint64_t period;
    Nanos holds;
  };

  explicit RegisterPoll(bool enabled) : enabled_(enabled) {}

  void Reset() { Forget(); }
  // Anything but a repeated read: the loop, if it is one, is not at a fixed point.
  void Forget() {
    armed_ = false;
    have_state_ = false;
    jump_.reset();
  }
  // A read the firmware made, answered by its model: true when it repeats the last one with
  // nothing in between, and the state at it should be captured for Settles.
  bool Repeats(const Read& read) {
    const bool again = armed_ && read == last_;
    last_ = read;
    armed_ = enabled_;
    if (!again) {
      have_state_ = false;
      tries_ = 0;
      jump_.reset();
    }
    return again && tries_ < kTries;
  }
  // A repeated read that cannot be trusted to repeat (its model does not vouch for it, or the
  // stack is not where the state can be seen): no jump until the reads start over.
  void GiveUp() { tries_ = kTries; }
  // The state at the repeated read of cycle `cycle`, whose register holds until `holds`: true
  // when it is the state of the previous repeated read, and a jump is due (TakeJump).
  bool Settles(State state, uint64_t cycle, Nanos holds) {
    if (have_state_ && state == state_) {
      jump_ = Jump{cycle - cycle_, holds};
      tries_ = kTries;  // one jump per wait: the next pass may be the one that sees the change
      return true;
    }
    ++tries_;
    state_ = std::move(state);
    cycle_ = cycle;
    have_state_ = true;
    return false;
  }
  bool JumpDue() const { return jump_.has_value(); }
  // The jump found, once.
  std::optional<Jump> TakeJump() {
    const std::optional<Jump> jump = jump_;
    jump_.reset();
    return jump;
  }

 private:
  // A loop that keeps a count of its passes never settles: after this many captures it is given
  // up, so that it costs no more than a few captures per wait.
  static constexpr unsigned kTries = 3;

  bool enabled_;
  bool armed_ = false;  // last_ is the previous read and nothing happened since
  Read last_;
  unsigned tries_ = 0;
  bool have_state_ = false;
  State state_;
  uint64_t cycle_ = 0;  // of the read state_ was captured at
  std::optional<Jump> jump_;
};

}  // namespace emu

#endif  // EMU_REGISTER_POLL_H
