#include "Tools/ending_signals.h"

#include <csignal>

namespace tools {

namespace {

std::atomic<int> ending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void OnEndingSignal(int number) {
  int none = 0;
  ending_signal.compare_exchange_strong(none, number);
}

}  // namespace

void CatchEndingSignals() {
  struct sigaction action = {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(number, &action, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);
}

const std::atomic<int>& EndingSignal() { return ending_signal; }

std::string SignalName(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(number);
  }
}

}  // namespace tools
