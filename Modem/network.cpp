#include "Modem/network.h"

#include <algorithm>

namespace modem {

void Network::Reset() {
  booted_at_ = 0;
  functionality_ = 1;
  full_since_set_ = false;
  full_since_ = 0;
  attached_ = false;
  contexts_.clear();
}

bool Network::SimBusy() const { return scheduler_.Now() < booted_at_ + scenario_.sim.busy; }

Result Network::SimReady() const {
  if (SimBusy()) {
    return Result::CmeError(cme::kSimBusy);
  }
  using State = Scenario::Sim::State;
  switch (scenario_.sim.state) {
    case State::kReady:
      return Result::Ok();
    case State::kNotInserted:
      return Result::CmeError(cme::kSimNotInserted);
    case State::kPin:
      return Result::CmeError(cme::kSimPinRequired);
    case State::kPuk:
      return Result::CmeError(cme::kSimPukRequired);
    case State::kFailure:
      return Result::CmeError(cme::kSimFailure);
    case State::kNotAllowed:
      return Result::CmeError(cme::kOperationNotAllowed);
  }
  return Result::CmeError(cme::kSimFailure);
}

bool Network::SetFunctionality(int fun) {
  functionality_ = fun;
  if (fun != 1) {
    full_since_set_ = false;
    Detach();
    return false;
  }
  // A second AT+CFUN=1 keeps the clock going.
  if (full_since_set_) {
    return false;
  }
  full_since_set_ = true;
  full_since_ = ~sim::Nanos{0};
  return true;
}

// A clock stopped again before the OK went out (AT+CFUN=0 on the same line) stays stopped.
void Network::StartClock(sim::Nanos now) {
  if (full_since_set_) {
    full_since_ = now;
  }
}

sim::Nanos Network::SinceFullFunctionality() const {
  const sim::Nanos now = scheduler_.Now();
  return full_since_set_ && now > full_since_ ? now - full_since_ : 0;
}

int Network::Stat(const Scenario::Steps& steps) const {
  return functionality_ == 1 && SimReady().ok() ? Scenario::At(steps, SinceFullFunctionality()) : 0;
}

bool Network::Registered() const {
  const auto home_or_roaming = [](int stat) { return stat == 1 || stat == 5; };
  return home_or_roaming(CsStat()) || home_or_roaming(PsStat());
}

int Network::Rssi() {
  if (functionality_ != 1) {
    return 99;
  }
  const Scenario::Signal& signal = scenario_.signal;
  if (signal.sequence.empty()) {
    return Scenario::At(signal.over_time, SinceFullFunctionality());
  }
  return signal.sequence[std::min(csq_next_++, signal.sequence.size() - 1)];
}

void Network::Detach() {
  attached_ = false;
  for (auto& [cid, context] : contexts_) {
    context.active = false;
  }
}

std::string Network::AddressOf(int cid) const {
  const std::string& base = scenario_.pdp.address;
  const size_t dot = base.rfind('.');
  const int last = (std::stoi(base.substr(dot + 1)) + cid - 1) % 256;
  return base.substr(0, dot + 1) + std::to_string(last);
}

}  // namespace modem
