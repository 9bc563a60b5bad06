#include "Tools/wall_clock.h"

#include <poll.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

namespace tools {

namespace {

volatile sig_atomic_t interrupted = 0;
// The signal mask during a wait: SIGINT is let in only there, so that one arriving just before a
// wait cannot be missed by it.
sigset_t wait_mask;
bool catching = false;

void OnInterrupt(int) { interrupted = 1; }

// A wait shorter than this is not worth a flush and a sleep: the run is as good as on time.
constexpr sim::Nanos kSlack = sim::kMillisecond;

}  // namespace

void CatchInterrupt() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, &wait_mask);
  sigdelset(&wait_mask, SIGINT);
  catching = true;
}

bool Interrupted() { return interrupted != 0; }

sim::Nanos WallClock::Elapsed() const {
  const auto since = std::chrono::steady_clock::now() - start_;
  return static_cast<sim::Nanos>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

WallClock::Woke WallClock::WaitFor(sim::Nanos t, int fd, Interest interest) const {
  const auto events =
      static_cast<short>((interest.read ? POLLIN : 0) | (interest.write ? POLLOUT : 0));
  if (events == 0) {
    fd = -1;  // poll reports a hang-up whatever is asked: the clock alone
  }
  for (;;) {
    if (Interrupted()) {
      return Woke::kInterrupted;
    }
    const sim::Nanos now = Elapsed();
    // Ahead by no more than the slack, device time goes on at once; input is still looked at.
    const sim::Nanos left = t > now + kSlack ? t - now : 0;
    if (left > 0) {
      fflush(stdout);
    }
    timespec timeout = {static_cast<time_t>(left / sim::kSecond),
                        static_cast<long>(left % sim::kSecond)};
    pollfd watched = {fd, events, 0};
    const int ready =
        ppoll(&watched, 1, t == sim::kNever ? nullptr : &timeout, catching ? &wait_mask : nullptr);
    if (ready > 0) {
      return Woke::kInput;  // as asked, or POLLHUP / POLLERR, which the read reports
    }
    if (ready == 0 && (left == 0 || Elapsed() >= t)) {
      return Woke::kDue;
    }
    if (ready < 0 && errno != EINTR) {
      return Woke::kInput;  // a bad descriptor: the read reports it
    }
  }
}

}  // namespace tools
