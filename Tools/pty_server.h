// The modem served on a pseudo-terminal, for a terminal program (picocom, minicom, screen) or for
// lte-sim --port on the other side: the board's end of the modem link is the terminal. What the
// other side writes goes to the modem on the link at the link's rate, what the modem sends is
// written back, in real time: device time is the time since the server started.
//
// The terminal is raw with no echo of its own, so only the modem's echo is seen. The modem is
// switched on at the start (the enable line high, the power key held a little longer than the
// module needs), and the server runs until Ctrl-C, or its time limit: a terminal program that
// quits, or a program that writes a line and closes, leaves it serving the next one, as a module
// goes on when a terminal on its port quits. For scripts and tests it can end at the first close.
//
// Neither direction queues without bound. The terminal is read only as fast as the link carries
// its bytes to the modem, so a fast writer is held back by the terminal's own buffer. What the
// modem sends while the other side does not read is held up to kHeldOutput bytes, as a module's
// transmit buffer holds it, and dropped beyond that (counted, and noted in the trace); with
// nobody on the terminal it goes nowhere, as on an unplugged cable.
#ifndef TOOLS_PTY_SERVER_H
#define TOOLS_PTY_SERVER_H

#include <cstdint>
#include <deque>
#include <string>

#include "Engine/lines.h"
#include "Engine/scheduler.h"
#include "Engine/wiring.h"
#include "Tools/wall_clock.h"

namespace tools {

struct PtySettings {
  bool end_at_close = false;            // end when the other side first closes the terminal
  sim::Nanos time_limit = sim::kNever;  // end after this much serving
};

class PtyServer : public sim::UartReceiver {
 public:
  static constexpr size_t kHeldOutput = 4096;

  struct Settings {
    bool end_at_close = false;            // end when the other side first closes the terminal
    sim::Nanos time_limit = sim::kNever;  // end after this much serving
  };

  PtyServer(sim::Scheduler& scheduler, sim::Wiring& wiring, PtySettings settings = {});
  ~PtyServer() override;
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Opens the pseudo-terminal; false with `error` set to the cause.
  bool Open(std::string* error);
  // The path of its other side, for the terminal program: /dev/pts/N.
  const std::string& path() const { return path_; }

  enum class Ended { kClosed, kTimeLimit, kInterrupted, kFailed };
  // Switches the modem on and serves it; on kFailed `error` says why.
  Ended Serve(std::string* error);
  // The modem's bytes dropped because the other side did not read them.
  uint64_t dropped() const { return dropped_; }

  void OnCharArrived(uint8_t value) override;

 private:
  // How many bytes ahead of the link the terminal is read: a few, so that a typed line reaches
  // the modem without a gap, and a flood waits in the terminal's buffer.
  static constexpr size_t kReadAhead = 16;

  size_t RoomTowardsModem() const;
  // Hands at most `room` bytes the other side wrote to the modem, or notes that it has closed.
  void TakeInput(size_t room);
  void SendToModem(uint8_t value);
  // Writes what is held, as much as the terminal takes without waiting.
  void WriteHeld();
  // Whether someone has the other side open again, after a close.
  bool Reopened() const;
  void Closed();

  sim::Scheduler& scheduler_;
  sim::Wiring& wiring_;
  PtySettings settings_;
  WallClock clock_;
  int master_ = -1;
  std::string path_;
  sim::Nanos to_modem_free_at_ = 0;  // when the link towards the modem falls free
  bool gone_ = false;                // the other side has closed the terminal
  bool closed_ = false;              // ... and the server ends for it
  std::deque<uint8_t> held_;
  bool dropping_ = false;
  uint64_t dropped_ = 0;
  std::string failure_;
};

}  // namespace tools

#endif  // TOOLS_PTY_SERVER_H
