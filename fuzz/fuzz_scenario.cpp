// Feeds arbitrary bytes to the scenario loader as a scenario file: toml++ (built from its header in
// this build, so the sanitizers see inside it) and the loader's own checks around it.
//
// Beyond crashes and the sanitizers' findings it checks what the loader promises: a refused
// file's message quotes the file escaped and cut; an accepted file's values lie in the ranges the
// loader documents, and the stand-in's run-time queries find each command key as written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "Modem/at_syntax.h"
#include "Modem/scenario_loader.h"
#include "fuzz/file_checks.h"

namespace {

using fuzz::Require;

constexpr sim::Nanos kDay = modem::kMaxScenarioMillis * sim::kMillisecond;

void CheckSteps(const modem::Scenario::Steps& steps) {
  Require(!steps.empty(), "a list of steps is not empty");
  for (size_t i = 0; i < steps.size(); ++i) {
    Require(steps[i].from <= kDay, "a step is at most a day in");
    Require(i == 0 || steps[i].from > steps[i - 1].from, "the steps' times rise");
  }
}

void CheckValues(const modem::Scenario& s) {
  for (const sim::Nanos t :
       {s.power.boot_time, s.power.boot_line_spacing, s.latency.standard, s.sim.busy,
        s.functionality.delay, s.attach.delay, s.network_operator.select_delay,
        s.pdp.activate_delay, s.ping.interval, s.faults.reboot_at}) {
    Require(t <= kDay, "a time is at most a day");
  }
  CheckSteps(s.signal.over_time);
  CheckSteps(s.registration.cs);
  CheckSteps(s.registration.ps);
  Require(std::find(std::begin(modem::kBaudRates), std::end(modem::kBaudRates), s.identity.baud) !=
              std::end(modem::kBaudRates),
          "the baud rate is one the module knows");
  Require(modem::IsIpv4(s.pdp.address) && modem::IsIpv4(s.ping.resolved),
          "the addresses are IPv4 ones");
  Require(!s.ping.times_ms.empty(), "a ping has a response time");
  Require(s.faults.lose_rate >= 0 && s.faults.lose_rate <= 1 && s.faults.corrupt_rate >= 0 &&
              s.faults.corrupt_rate <= 1,
          "the fault rates are shares");
  for (const modem::Scenario::CommandLatency& c : s.latency.commands) {
    Require(modem::IsCommandLine(c.prefix), "a latency key is a command line", c.prefix);
    Require(s.LatencyFor(c.prefix) == c.latency, "a command's latency is its own", c.prefix);
  }
  for (const modem::Scenario::Override& o : s.overrides) {
    Require(modem::IsCommandLine(o.prefix), "an override key is a command line", o.prefix);
    Require(!o.prefix.ends_with('*') || s.OverrideFor(o.prefix) != nullptr,
            "a pattern finds an override for itself", o.prefix);
    Require(o.prefix.ends_with('*') || s.OverrideFor(o.prefix) == &o,
            "a whole line finds its own override", o.prefix);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  modem::Scenario scenario;
  modem::FileError error;
  if (!modem::ParseScenario(text, "fuzz.toml", &scenario, &error)) {
    fuzz::CheckMessage(error.Message());
    return 0;
  }
  CheckValues(scenario);
  return 0;
}
