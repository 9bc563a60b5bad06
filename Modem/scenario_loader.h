// Reading a scenario file (TOML) into a Scenario, with every value checked.
//
// Each concern is a top-level table ([power], [latency], ...) whose keys the loader knows one by
// one, so a new concern is a new table and a new reader, and old files keep their meaning.
#ifndef MODEM_SCENARIO_LOADER_H
#define MODEM_SCENARIO_LOADER_H

#include <string>
#include <string_view>

#include "Modem/file_error.h"
#include "Modem/scenario.h"

namespace modem {

// Parses `text` (named `path` in errors) into `out`, starting from the defaults. On failure
// `error` says where and what, and `out` is unchanged.
bool ParseScenario(std::string_view text, const std::string& path, Scenario* out, FileError* error);
// Reads and parses the file at `path`.
bool LoadScenario(const std::string& path, Scenario* out, FileError* error);

}  // namespace modem

#endif  // MODEM_SCENARIO_LOADER_H
