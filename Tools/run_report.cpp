#include "Tools/run_report.h"

#include "Tools/console_sink.h"
#include "Tools/exit_status.h"

namespace tools {

std::string Losses(const sim::LinkLossCount& losses) {
  std::string text;
  if (losses.dropped.value_or(0) > 0) {
    text += "dropped: " + std::to_string(*losses.dropped) + ", ";
  }
  if (losses.overruns > 0) {
    text += "overruns: " + std::to_string(losses.overruns) + ", ";
  }
  return text;
}

int ExitStatus(std::optional<sim::Ending> how, std::string_view verdict, std::string* ending) {
  if (!how) {
    *ending = "fault of the image";
    return kExitInternal;
  }
  switch (*how) {
    case sim::Ending::kFatal:
      *ending = "fatal stop (interrupts masked)";
      return kExitFatal;
    case sim::Ending::kTimeLimit:
      *ending = "time limit reached";
      return kExitIncomplete;
    case sim::Ending::kIdle:
      break;
  }
  if (verdict == kNoVerdict) {
    *ending = "idle without a verdict";
    return kExitIncomplete;
  }
  *ending = "final idle";
  return verdict == kPositiveName ? kExitPositive : kExitNoNetwork;
}

}  // namespace tools
