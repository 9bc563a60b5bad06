// What lte-sim reports of a run: its verdict, the attempts the connectivity test began, the
// modem link's losses and the exit status, read from the console's text and the board's counts.
#ifndef TOOLS_RUN_REPORT_H
#define TOOLS_RUN_REPORT_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Engine/board.h"
#include "Engine/scheduler.h"

namespace tools {

// The verdict the console shows, as the summary names it; a positive one anywhere counts.
std::string_view Verdict(const std::string& console);
// The attempts the connectivity test began: each reports the module's identity once.
size_t Attempts(const std::string& console);
// "dropped: N, overruns: M, " for the losses of the modem link that happened, else nothing.
std::string Losses(const sim::LinkLossCount& losses);
// The exit status of a run that ended `how` (nullopt: the board faulted) with `verdict`, and in
// `ending` the summary's words for it.
int ExitStatus(std::optional<sim::Ending> how, std::string_view verdict, std::string* ending);

}  // namespace tools

#endif  // TOOLS_RUN_REPORT_H
