#include "Tools/progress.h"

#include <unistd.h>

namespace tools {

namespace {

constexpr auto kFirstAfter = std::chrono::seconds(1);
constexpr auto kEvery = std::chrono::milliseconds(250);

}  // namespace

Progress::Progress(FILE* out)
    : out_(out), start_(std::chrono::steady_clock::now()), next_(start_ + kFirstAfter) {}

bool Progress::Wanted(FILE* out) { return isatty(fileno(out)) != 0; }

void Progress::operator()(sim::Nanos t) {
  if (++calls_ % kCallsPerLook != 0) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) {
    return;
  }
  next_ = now + kEvery;
  const std::chrono::duration<double> wall = now - start_;
  // "\033[K" clears what a longer line left behind.
  fprintf(out_, "\rlte-sim: device time %.3f s, wall time %.1f s ...\033[K",
          static_cast<double>(t) / 1e9, wall.count());
  fflush(out_);
  shown_ = true;
}

void Progress::Finish() {
  if (shown_) {
    fputs("\r\033[K", out_);
    fflush(out_);
    shown_ = false;
  }
}

}  // namespace tools
