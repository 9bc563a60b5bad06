// How the stand-in behaves: the settings a scenario file (TOML) can change, with the values it
// has when a file says nothing. scenarios/README.md documents every key.
//
// Each concern is a top-level table ([power], [latency], ...) whose keys the loader knows one by
// one, so a new concern is a new table and a new reader, and old files keep their meaning.
#ifndef MODEM_SCENARIO_H
#define MODEM_SCENARIO_H

#include <string>
#include <string_view>
#include <vector>

#include "board.h"
#include "file_error.h"

namespace modem {

struct Scenario {
  struct Power {
    // From switching on to the first boot line.
    sim::Nanos boot_time = 5 * sim::kSecond;
    // Sent in this order, each framed as CR LF, text, CR LF.
    std::vector<std::string> boot_lines = {"RDY",       "+CFUN: 1",        "+CPIN: READY",
                                           "+QUSIM: 1", "+QIND: SMS DONE", "+QIND: PB DONE"};
    // From the start of one boot line to the start of the next.
    sim::Nanos boot_line_spacing = 200 * sim::kMillisecond;
  } power;

  struct CommandLatency {
    std::string prefix;  // matched against the start of a command line, ignoring case
    sim::Nanos latency;
  };
  struct Latency {
    // From the CR that ends a command line to the start of its reply.
    sim::Nanos standard = 5 * sim::kMillisecond;
    // Overrides for the command lines that start with a prefix; the longest matching one wins.
    std::vector<CommandLatency> commands;
  } latency;

  // The latency of the reply to `line`.
  sim::Nanos LatencyFor(std::string_view line) const;
};

// The largest time a scenario may give, in milliseconds: one day.
constexpr int64_t kMaxScenarioMillis = 24LL * 3600 * 1000;

// Parses `text` (named `path` in errors) into `out`, starting from the defaults. On failure
// `error` says where and what, and `out` is unchanged.
bool ParseScenario(std::string_view text, const std::string& path, Scenario* out, FileError* error);
// Reads and parses the file at `path`.
bool LoadScenario(const std::string& path, Scenario* out, FileError* error);

}  // namespace modem

#endif  // MODEM_SCENARIO_H
