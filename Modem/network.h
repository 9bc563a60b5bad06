// The network side of the module, as a scenario shapes it: the SIM's readiness, the radio's
// functionality and the network's clock, the registration states read on that clock, the signal,
// the packet-service attach and the PDP contexts.
//
// The network's clock starts once AT+CFUN=1 has been answered: signal and registration follow the
// scenario's steps from then on, and read as at their start before it. Everything but the
// signal sequence belongs to one power session; the sequence is one list for the whole run.
#ifndef MODEM_NETWORK_H
#define MODEM_NETWORK_H

#include <map>
#include <string>

#include "Engine/scheduler.h"
#include "Modem/at_result.h"
#include "Modem/scenario.h"

namespace modem {

class Network {
 public:
  struct Context {
    std::string type = "IP";
    std::string apn;
    std::string user;
    std::string password;
    int auth = 0;
    bool active = false;
  };

  // `scenario` must outlive the network; its clock is `scheduler`'s.
  Network(const Scenario& scenario, const sim::Scheduler& scheduler)
      : scenario_(scenario), scheduler_(scheduler) {}

  // A new power session: full functionality, the clock stopped, detached, no contexts.
  void Reset();
  // The module has booted at `now`: the SIM's busy time counts from here.
  void Booted(sim::Nanos now) { booted_at_ = now; }

  bool SimBusy() const;
  // The SIM's answer to a command that needs it ready; ok when it is.
  Result SimReady() const;

  int functionality() const { return functionality_; }
  // AT+CFUN=`fun`: anything but 1 stops the clock, detaches and deactivates every context. True
  // when the clock is to start: call StartClock once the module has said OK.
  bool SetFunctionality(int fun);
  void StartClock(sim::Nanos now);
  // Time since AT+CFUN=1 was answered, 0 before it.
  sim::Nanos SinceFullFunctionality() const;

  // The stat of `steps` (the scenario's CS or PS registration) now: without a working SIM or
  // with the radio off the module is not registered and not searching (0).
  int Stat(const Scenario::Steps& timeline) const;
  int CsStat() const { return Stat(scenario_.registration.cs); }
  int PsStat() const { return Stat(scenario_.registration.ps); }
  // Home or roaming, on either.
  bool Registered() const;

  // The rssi an AT+CSQ reads now: the sequence's next value, or the value over time; 99 with the
  // radio off.
  int Rssi();

  bool attached() const { return attached_; }
  void Attach() { attached_ = true; }
  // Every context goes inactive with the attach.
  void Detach();

  std::map<int, Context>& contexts() { return contexts_; }
  const std::map<int, Context>& contexts() const { return contexts_; }
  // Context 1 gets the scenario's address; another context the next addresses up.
  std::string AddressOf(int cid) const;

 private:
  const Scenario& scenario_;
  const sim::Scheduler& scheduler_;

  // This session's state.
  sim::Nanos booted_at_ = 0;
  int functionality_ = 1;
  bool full_since_set_ = false;
  sim::Nanos full_since_ = 0;
  bool attached_ = false;
  std::map<int, Context> contexts_;

  // The whole run's state.
  size_t csq_next_ = 0;
};

}  // namespace modem

#endif  // MODEM_NETWORK_H
