#include "Tools/serial_peer.h"

#include "Engine/escape.h"

namespace tools {

namespace {

std::string_view LineName(ControlLine line) { return line == ControlLine::kRts ? "RTS" : "DTR"; }

}  // namespace

// The path comes from the command line, perhaps from a variable: escaped as the file readers
// quote what they read, so no byte of it can reach the terminal as a control.
std::string PortName(const std::string& path) {
  return "serial port '" + sim::Escape(path, '\'') + "'";
}

std::unique_ptr<SerialPeer> SerialPeer::Open(const sim::ModemSide& wires,
                                             const PortSettings& settings, std::string* error) {
  std::unique_ptr<SerialPeer> peer(new SerialPeer(wires, settings));
  std::string cause;
  const bool drives_lines =
      settings.power_key != ControlLine::kNone || settings.enable != ControlLine::kNone;
  bool ok = peer->port_.Open(settings.path, settings.baud, &cause);
  if (ok && drives_lines && !peer->port_.has_control_lines()) {
    cause = "a pseudo-terminal has no modem-control lines for --power-key or --enable";
    ok = false;
  }
  // The pins are low at power-on: the lines they drive start deasserted.
  ok = ok && peer->port_.SetLine(settings.power_key, false, &cause) &&
       peer->port_.SetLine(settings.enable, false, &cause);
  if (!ok) {
    *error = PortName(settings.path) + ": " + cause;
    return nullptr;
  }
  return peer;
}

SerialPeer::~SerialPeer() {
  if (wires_.at_port.peer() == this) {
    wires_.at_port.AttachPeer(nullptr);
  }
  for (sim::PinLine* line : {&wires_.enable, &wires_.power_key}) {
    if (line->listener() == this) {
      line->AttachListener(nullptr);
    }
  }
}

std::string SerialPeer::EndNote() const {
  if (dropped_ == 0) {
    return {};
  }
  return PortName(settings_.path) + ": " + std::to_string(dropped_) +
         " bytes dropped, faster than the line carries";
}

void SerialPeer::Start() {
  CatchInterrupt();
  clock_.Start();
}

void SerialPeer::Attach() {
  wires_.at_port.AttachPeer(this);
  if (settings_.power_key != ControlLine::kNone) {
    wires_.power_key.AttachListener(this);
  }
  if (settings_.enable != ControlLine::kNone) {
    wires_.enable.AttachListener(this);
  }
}

void SerialPeer::EndRun(const std::string& cause) const {
  throw RunStopped{kExitPortFailed, "serial port failed", PortName(settings_.path) + ": " + cause};
}

void SerialPeer::Pace(sim::Nanos device_time) {
  for (;;) {
    switch (clock_.WaitFor(device_time, port_.fd())) {
      case WallClock::Woke::kDue:
        return;
      case WallClock::Woke::kInput:
        TakeInput(device_time);
        // A port that never falls quiet must not hold device time back.
        if (clock_.Elapsed() >= device_time) {
          return;
        }
        break;
      case WallClock::Woke::kInterrupted:
        throw RunStopped{kExitInterrupted, "interrupted (Ctrl-C)", ""};
    }
  }
}

// Device time has already moved to the end of the step being paced: what arrived during it is
// sent from then, at most a step (a millisecond while the firmware runs) after it came.
void SerialPeer::TakeInput(sim::Nanos now) {
  uint8_t buffer[256];
  std::string cause;
  const ssize_t n = port_.Read(buffer, sizeof buffer, &cause);
  if (n < 0) {
    EndRun(cause);
  }
  sim::UartWire& line = wires_.at_port;
  const sim::Nanos most_ahead = kBacklog * sim::BitTimes(10, line.Baud());
  for (ssize_t i = 0; i < n; ++i) {
    if (line.FreeAt() <= now + most_ahead) {
      line.Send(buffer[i]);
      dropping_ = false;
      continue;
    }
    if (!dropping_) {
      wires_.notes.Note("serial port faster than the line: dropping bytes");
    }
    dropping_ = true;
    ++dropped_;
  }
}

void SerialPeer::OnCharFromBoard(uint8_t value) {
  std::string cause;
  if (!port_.Write(value, &cause)) {
    EndRun(cause);
  }
}

void SerialPeer::OnLineChange(const sim::PinLine& line, bool level) {
  const ControlLine control = &line == &wires_.power_key ? settings_.power_key
                              : &line == &wires_.enable  ? settings_.enable
                                                         : ControlLine::kNone;
  if (control == ControlLine::kNone) {
    return;
  }
  std::string cause;
  if (!port_.SetLine(control, level, &cause)) {
    EndRun(cause);
  }
  wires_.notes.Note("serial port " + std::string(LineName(control)) + (level ? " on" : " off"));
}

}  // namespace tools
