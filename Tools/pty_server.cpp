#include "Tools/pty_server.h"

#include <fcntl.h>
#include <poll.h>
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
// How often a terminal that was closed is looked at for someone opening it again: it reports a
// hang-up until then, so it cannot be waited on.
constexpr sim::Nanos kReopenCheck = 50 * sim::kMillisecond;

}  // namespace

PtyServer::PtyServer(sim::Scheduler& scheduler, sim::Wiring& wiring, PtySettings settings)
    : scheduler_(scheduler), wiring_(wiring), settings_(settings) {
  wiring_.modem_link().AttachReceiver(this);
}

PtyServer::~PtyServer() {
  wiring_.modem_link().AttachReceiver(nullptr);
  if (master_ >= 0) {
    close(master_);
  }
}

bool PtyServer::Open(std::string* error) {
  // Non-blocking: a terminal that is not read must never stop the server.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    *error = std::string("cannot open a pseudo-terminal: ") + strerror(errno);
    return false;
  }
  // The line settings of the pair live on its other side; set from here, they are in place
  // before anyone opens it, and stay while the server keeps this end open.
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
    WriteHeld();
    const size_t room = gone_ ? 0 : RoomTowardsModem();
    sim::Nanos until = std::min(scheduler_.NextEventTime(), settings_.time_limit);
    if (gone_) {
      until = std::min(until, clock_.Elapsed() + kReopenCheck);
    }
    const WallClock::Woke woke =
        clock_.WaitFor(until, master_, {.read = room > 0, .write = !gone_ && !held_.empty()});
    if (woke == WallClock::Woke::kInterrupted) {
      return Ended::kInterrupted;
    }
    scheduler_.AdvanceTo(
        std::min(std::max(scheduler_.Now(), clock_.Elapsed()), settings_.time_limit));
    if (gone_) {
      gone_ = !Reopened();
    } else if (woke == WallClock::Woke::kInput && room > 0) {
      TakeInput(room);
    }
    if (!failure_.empty()) {
      *error = failure_;
      return Ended::kFailed;
    }
    if (closed_) {
      return Ended::kClosed;
    }
    if (scheduler_.Now() >= settings_.time_limit) {
      return Ended::kTimeLimit;
    }
  }
}

size_t PtyServer::RoomTowardsModem() const {
  const sim::Nanos now = scheduler_.Now();
  const sim::Nanos ahead = to_modem_free_at_ > now ? to_modem_free_at_ - now : 0;
  const size_t queued = static_cast<size_t>(ahead / sim::BitTimes(10, wiring_.modem_link().Baud()));
  return queued >= kReadAhead ? 0 : kReadAhead - queued;
}

void PtyServer::TakeInput(size_t room) {
  uint8_t buffer[kReadAhead];
  const ssize_t n = read(master_, buffer, std::min(room, sizeof buffer));
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
    return;
  }
  // The other side has closed its last descriptor: EIO, as Linux reports it, once what it wrote
  // has been read.
  if (n == 0 || (n < 0 && errno == EIO)) {
    Closed();
  } else if (n < 0) {
    failure_ = std::string("reading ") + path_ + " failed: " + strerror(errno);
  } else {
    std::for_each(buffer, buffer + n, [this](uint8_t value) { SendToModem(value); });
  }
}

void PtyServer::Closed() {
  gone_ = true;
  closed_ = settings_.end_at_close;
  held_.clear();
}

bool PtyServer::Reopened() const {
  pollfd state = {master_, POLLIN, 0};
  return poll(&state, 1, 0) >= 0 && (state.revents & POLLHUP) == 0;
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
  if (gone_ || !failure_.empty()) {
    return;  // nobody on the terminal: the bytes go nowhere
  }
  if (held_.size() < kHeldOutput) {
    held_.push_back(value);
    dropping_ = false;
  } else {
    if (!dropping_) {
      wiring_.Note("pseudo-terminal not read: dropping the modem's output");
    }
    dropping_ = true;
    ++dropped_;
  }
  WriteHeld();
}

void PtyServer::WriteHeld() {
  while (!held_.empty() && !gone_) {
    uint8_t chunk[256];
    const size_t size = std::min(held_.size(), sizeof chunk);
    std::copy_n(held_.begin(), size, chunk);
    const ssize_t n = write(master_, chunk, size);
    if (n > 0) {
      held_.erase(held_.begin(), held_.begin() + n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      return;  // the terminal's buffer is full: held for later
    }
    if (n < 0 && errno == EIO) {
      Closed();
    } else {
      failure_ = std::string("writing ") + path_ + " failed: " + strerror(errno);
    }
    return;
  }
}

}  // namespace tools
