// A serial port of the host at the far end of the modem link: a real EG91 on a USB evaluation
// board, or anything that talks like one. Every byte the firmware sends on USART1 goes out of the
// port; every byte that arrives reaches USART1's receiver at the device time it arrived, device
// time being held to the wall clock (the peer is the run's pacer).
//
// The control lines, for adapters that wire them to the module: the power key (PB15) and the
// enable line (PB4) can each drive RTS or DTR. A line is asserted while its pin is high (key
// pressed, module enabled), and deasserted from the start, as the pins are low at power-on. On a
// TTL-level adapter an asserted line is a low pin: the level the module's active-low PWRKEY
// input needs while pressed, as the board's own transistor gives it.
//
// Like the other peers it sees the scheduler and its lines, nothing of the board.
#ifndef TOOLS_SERIAL_PEER_H
#define TOOLS_SERIAL_PEER_H

#include <cstdint>
#include <memory>
#include <string>

#include "Engine/lines.h"
#include "Engine/peer.h"
#include "Engine/scheduler.h"
#include "Engine/wiring.h"
#include "Tools/serial_port.h"
#include "Tools/wall_clock.h"

namespace tools {

// Thrown out of the run when it has to end before the firmware parks: the port failed, or
// Ctrl-C. The code that started the firmware catches it.
struct RunStopped {
  int status;           // the exit status
  std::string ending;   // for the summary: "serial port failed"
  std::string message;  // what went wrong, naming the port; empty for Ctrl-C
};

constexpr int kExitPortFailed = 74;    // the serial port could not be used
constexpr int kExitInterrupted = 130;  // Ctrl-C, as a shell reports a SIGINT

// "serial port 'PATH'", the path escaped, as messages name the port.
std::string PortName(const std::string& path);

struct PortSettings {
  std::string path;
  uint32_t baud = 115200;
  ControlLine power_key = ControlLine::kNone;  // driven from PB15
  ControlLine enable = ControlLine::kNone;     // driven from PB4
};

class SerialPeer : public sim::Peer, public sim::UartPeer, public sim::PinListener {
 public:
  // Null, with `error` naming the port and the cause, when the port cannot be used.
  static std::unique_ptr<SerialPeer> Open(const sim::ModemSide& wires, const PortSettings& settings,
                                          std::string* error);
  ~SerialPeer() override;

  // Makes the peer the far end of the modem link and the listener of the lines it drives.
  void Attach() override;
  // Device time 0 is now on the wall clock; Ctrl-C ends the run from now on (RunStopped).
  void Start() override;
  // The run's pacer: holds the run back until the wall clock reaches `device_time`, and sends
  // what arrives meanwhile towards the board. Throws RunStopped.
  bool Paces() const override { return true; }
  void Pace(sim::Nanos device_time) override;

  // Bytes the port brought faster than the line to the board carries them, dropped beyond
  // kBacklog waiting, as a UART's receiver overruns.
  uint64_t dropped() const { return dropped_; }
  // "PORT: N bytes dropped, faster than the line carries" when any were.
  std::string EndNote() const override;

  void OnCharFromBoard(uint8_t value) override;
  void OnLineChange(const sim::PinLine& line, bool level) override;

 private:
  SerialPeer(const sim::ModemSide& wires, const PortSettings& settings)
      : wires_(wires), settings_(settings) {}
  // What waits for the line towards the board, at most: about a USB serial adapter's buffer. A
  // USB CDC port is not held to its nominal rate, so more can come than the line carries.
  static constexpr size_t kBacklog = 4096;

  void TakeInput(sim::Nanos now);
  [[noreturn]] void EndRun(const std::string& cause) const;

  sim::ModemSide wires_;
  PortSettings settings_;
  SerialPort port_;
  WallClock clock_;
  bool dropping_ = false;
  uint64_t dropped_ = 0;
};

}  // namespace tools

#endif  // TOOLS_SERIAL_PEER_H
