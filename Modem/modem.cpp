#include "Modem/modem.h"

#include <utility>

namespace modem {

// ----- line discipline

LineReader::Took LineReader::Take(uint8_t c, Keys keys) {
  const bool after_cr = after_cr_;
  after_cr_ = false;
  if (c == '\n' && after_cr) {
    return Took::kIgnored;
  }
  if (c == keys.end) {
    after_cr_ = true;
    done_ = std::move(typing_);
    done_overflowed_ = typing_overflowed_;
    DropTyping();
    return Took::kEnd;
  }
  if (static_cast<int>(c) == keys.erase) {
    if (typing_.empty()) {
      return Took::kNothingToErase;
    }
    typing_.pop_back();
    return Took::kErased;
  }
  if (typing_.size() < kMaxLine) {
    typing_.push_back(static_cast<char>(c));
  } else {
    typing_overflowed_ = true;
  }
  return Took::kChar;
}

// ----- power

Modem::Modem(sim::Scheduler& scheduler, const sim::ModemSide& wires)
    : scheduler_(scheduler), wires_(wires), output_(scheduler, wires.at_port) {
  ReadLines();
}

Modem::~Modem() {
  if (wires_.at_port.peer() == this) {
    wires_.at_port.AttachPeer(nullptr);
  }
  for (sim::PinLine* line : {&wires_.enable, &wires_.power_key}) {
    if (line->listener() == this) {
      line->AttachListener(nullptr);
    }
  }
}

void Modem::Attach() {
  wires_.at_port.AttachPeer(this);
  wires_.enable.AttachListener(this);
  wires_.power_key.AttachListener(this);
}

void Modem::Reset() {
  power_ = PowerState::kOff;
  ++lines_;
  ++session_;
  output_.Clear();
  ReadLines();
  SwitchedOff();
}

void Modem::ReadLines() {
  enable_ = wires_.enable.level();
  key_ = wires_.power_key.level();
}

void Modem::OnLineChange(const sim::PinLine& line, bool level) {
  if (&line != &wires_.enable && &line != &wires_.power_key) {
    return;
  }
  // Whatever press was being timed has ended or changed its nature.
  ++lines_;
  if (&line == &wires_.enable) {
    enable_ = level;
    if (!enable_) {
      if (power_ != PowerState::kOff) {
        SwitchOff("EG91 off: enable line low");
      }
      return;
    }
    // The enable line rising while the key is already held starts the press from now.
    if (key_ && power_ == PowerState::kOff) {
      Press(kPowerOnPress, PowerState::kOff, &Modem::SwitchOn);
    }
    return;
  }
  key_ = level;
  if (!key_) {
    return;
  }
  if (power_ == PowerState::kOff && enable_) {
    Press(kPowerOnPress, PowerState::kOff, &Modem::SwitchOn);
  } else if (power_ == PowerState::kOn) {
    Press(kPowerOffPress, PowerState::kOn, &Modem::BeginPowerDown);
  }
}

// Acts when the lines have stayed as they are now (key held, enable high) for `hold`.
void Modem::Press(sim::Nanos hold, PowerState from, void (Modem::*then)()) {
  const uint64_t lines = lines_;
  scheduler_.Schedule(Now() + hold, [this, lines, from, then] {
    if (lines == lines_ && power_ == from) {
      (this->*then)();
    }
  });
}

void Modem::SwitchOn() {
  power_ = PowerState::kOn;
  ++session_;
  Note("EG91 on");
  SwitchedOn();
}

void Modem::BeginPowerDown() {
  power_ = PowerState::kPoweringDown;
  ++session_;
  output_.Clear();
  Note("EG91 powering down");
  SwitchedOff();
  output_.Send(kPoweredDown);
  output_.Then([this] { SwitchOff("EG91 off"); });
}

void Modem::Reboot() {
  if (power_ != PowerState::kOn) {
    return;
  }
  ++session_;
  output_.Clear();
  Note("EG91 reboots");
  SwitchedOff();
  SwitchedOn();
}

void Modem::SwitchOff(std::string_view note) {
  power_ = PowerState::kOff;
  ++session_;
  output_.Clear();
  Note(note);
  SwitchedOff();
}

void Modem::OnCharFromBoard(uint8_t value) {
  if (power_ == PowerState::kOn) {
    Received(value);
  }
}

void Modem::After(sim::Nanos delay, std::function<void()> fn) {
  const uint64_t session = session_;
  scheduler_.Schedule(Now() + delay, [this, session, fn = std::move(fn)] {
    if (session == session_) {
      fn();
    }
  });
}

}  // namespace modem
