#include "Tools/pty_server.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tools {

namespace {

// The module needs the key held for 500 ms; a little more leaves no doubt.
constexpr sim::Nanos kKeyHold = 600 * sim::kMillisecond;

}  // namespace

PtyServer::PtyServer(sim::Scheduler& scheduler, sim::Wiring& wiring)
    : scheduler_(scheduler), wiring_(wiring) {
  wiring_.modem_link().AttachReceiver(this);
}

PtyServer::~PtyServer() {
  wiring_.modem_link().AttachReceiver(nullptr);
  if (master_ >= 0) {
    close(master_);
  }
}

bool PtyServer::Open(std::string* error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    *error = std::string("cannot open a pseudo-terminal: ") + strerror(errno);
    return false;
  }
  // The line settings of the pair live on its other side; set from here, they are in place
  // before anyone opens it.
  termios settings = {};
  if (tcgetattr(master_, &settings) != 0) {
    *error = std::string("cannot read the pseudo-terminal's settings: ") + strerror(errno);
    return false;
  }
  cfmakeraw(&settings);
  if (tcsetattr(master_, TCSANOW, &settings) != 0) {
    *error = std::string("cannot make the pseudo-terminal raw: ") + strerror(errno);
    return false;
  }
  const char* name = ptsname(master_);
  if (name == nullptr) {
    *error = std::string("cannot name the pseudo-terminal: ") + strerror(errno);
    return false;
  }
  path_ = name;
  return true;
}

PtyServer::Ended PtyServer::Serve(std::string* error) {
  clock_.Start();
  sim::PinLine& key = wiring_.Pin(sim::Signal::kModemPowerKey);
  wiring_.Pin(sim::Signal::kModemEnable).Drive(true);
  key.Drive(true);
  scheduler_.Schedule(kKeyHold, [&key] { key.Drive(false); });
  for (;;) {
    const WallClock::Woke woke = clock_.WaitFor(scheduler_.NextEventTime(), master_);
    if (woke == WallClock::Woke::kInterrupted) {
      return Ended::kInterrupted;
    }
    scheduler_.AdvanceTo(std::max(scheduler_.Now(), clock_.Elapsed()));
    if (woke == WallClock::Woke::kInput) {
      TakeInput();
    }
    if (!failure_.empty()) {
      *error = failure_;
      return Ended::kFailed;
    }
    if (closed_) {
      return Ended::kClosed;
    }
  }
}

void PtyServer::TakeInput() {
  uint8_t buffer[256];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
    return;
  }
  // The other side has closed its last descriptor: EIO, as Linux reports it.
  if (n == 0 || (n < 0 && errno == EIO)) {
    closed_ = true;
  } else if (n < 0) {
    failure_ = std::string("reading ") + path_ + " failed: " + strerror(errno);
  } else {
    std::for_each(buffer, buffer + n, [this](uint8_t value) { SendToModem(value); });
  }
}

// As the board's UART would send it: the start bit as soon as the line is free, the modem hears
// the byte at its stop bit.
void PtyServer::SendToModem(uint8_t value) {
  sim::UartWire& link = wiring_.modem_link();
  const uint32_t baud = link.Baud();
  const sim::Nanos start = std::max(scheduler_.Now(), to_modem_free_at_);
  to_modem_free_at_ = start + sim::BitTimes(10, baud);
  scheduler_.Schedule(start, [&link, value, baud] { link.BoardStarts(value, baud); });
  scheduler_.Schedule(to_modem_free_at_, [&link, value] { link.BoardSent(value); });
}

void PtyServer::OnCharArrived(uint8_t value) {
  if (closed_ || !failure_.empty()) {
    return;
  }
  for (;;) {
    if (write(master_, &value, 1) == 1) {
      return;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EIO) {
      closed_ = true;
    } else {
      failure_ = std::string("writing ") + path_ + " failed: " + strerror(errno);
    }
    return;
  }
}

}  // namespace tools
