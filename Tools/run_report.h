// What lte-sim reports of a run: the modem link's losses and the exit status, from the board's
// counts and the verdict the console sink found (console_sink.h).
#ifndef TOOLS_RUN_REPORT_H
#define TOOLS_RUN_REPORT_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Engine/board.h"
#include "Engine/scheduler.h"

namespace tools {

// "dropped: N, overruns: M, " for the losses of the modem link that happened, else nothing.
std::string Losses(const sim::LinkLossCount& losses);
// The exit status of a run that ended `how` (nullopt: the board faulted) with `verdict`, and in
// `ending` the summary's words for it.
int ExitStatus(std::optional<sim::Ending> how, std::string_view verdict, std::string* ending);

}  // namespace tools

#endif  // TOOLS_RUN_REPORT_H
