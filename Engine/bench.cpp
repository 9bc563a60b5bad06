#include "Engine/bench.h"

namespace sim {

Bench::Bench() {
  wiring.AddObserver(&recorder);
  wiring.console_line().AttachPeer(&terminal);
}

Bench::~Bench() {
  wiring.RemoveObserver(&recorder);
  wiring.console_line().AttachPeer(nullptr);
}

void Bench::Reset() {
  scheduler.Reset();
  wiring.Reset();
  recorder.Reset();
  terminal.Reset();
}

}  // namespace sim
