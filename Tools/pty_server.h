// The modem served on a pseudo-terminal, for a terminal program (picocom, minicom, screen) or for
// lte-sim --port on the other side: the board's end of the modem link is the terminal. What the
// other side writes goes to the modem on the link at the link's rate, what the modem sends is
// written back, in real time: device time is the time since the server started.
//
// The terminal is raw with no echo of its own, so only the modem's echo is seen. The modem is
// switched on at the start (the enable line high, the power key held a little longer than the
// module needs), and the server runs until the other side closes the terminal, or Ctrl-C.
#ifndef TOOLS_PTY_SERVER_H
#define TOOLS_PTY_SERVER_H

#include <cstdint>
#include <string>

#include "Engine/lines.h"
#include "Engine/scheduler.h"
#include "Engine/wiring.h"
#include "Tools/wall_clock.h"

namespace tools {

class PtyServer : public sim::UartReceiver {
 public:
  PtyServer(sim::Scheduler& scheduler, sim::Wiring& wiring);
  ~PtyServer() override;
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Opens the pseudo-terminal; false with `error` set to the cause.
  bool Open(std::string* error);
  // The path of its other side, for the terminal program: /dev/pts/N.
  const std::string& path() const { return path_; }

  enum class Ended { kClosed, kInterrupted, kFailed };
  // Switches the modem on and serves it; on kFailed `error` says why.
  Ended Serve(std::string* error);

  void OnCharArrived(uint8_t value) override;

 private:
  // Hands what the other side wrote to the modem, or notes that it has closed the terminal.
  void TakeInput();
  void SendToModem(uint8_t value);

  sim::Scheduler& scheduler_;
  sim::Wiring& wiring_;
  WallClock clock_;
  int master_ = -1;
  std::string path_;
  sim::Nanos to_modem_free_at_ = 0;  // when the link towards the modem falls free
  bool closed_ = false;
  std::string failure_;
};

}  // namespace tools

#endif  // TOOLS_PTY_SERVER_H
