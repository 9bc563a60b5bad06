#include "Modem/scenario.h"

#include "Modem/at_syntax.h"

namespace modem {

sim::Nanos Scenario::LatencyFor(std::string_view line) const {
  sim::Nanos chosen = latency.standard;
  size_t longest = 0;
  for (const CommandLatency& c : latency.commands) {
    if (c.prefix.size() > longest && StartsWithIgnoringCase(line, c.prefix)) {
      chosen = c.latency;
      longest = c.prefix.size();
    }
  }
  return chosen;
}

int Scenario::At(const Steps& steps, sim::Nanos since) {
  int value = steps.empty() ? 0 : steps.front().value;
  for (const Step& step : steps) {
    if (step.from <= since) {
      value = step.value;
    }
  }
  return value;
}

// A whole line beats every pattern; among patterns the longest wins.
const Scenario::Override* Scenario::OverrideFor(std::string_view line) const {
  const Override* chosen = nullptr;
  size_t longest = 0;
  for (const Override& o : overrides) {
    const std::string_view key = o.prefix;
    if (!key.empty() && key.back() == '*') {
      const std::string_view start = key.substr(0, key.size() - 1);
      if (start.size() + 1 > longest && StartsWithIgnoringCase(line, start)) {
        chosen = &o;
        longest = start.size() + 1;
      }
    } else if (EqualIgnoringCase(line, key)) {
      return &o;
    }
  }
  return chosen;
}

}  // namespace modem
