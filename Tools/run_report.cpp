#include "Tools/run_report.h"

#include "Tools/exit_status.h"

namespace tools {

namespace {

constexpr std::string_view kPositiveVerdict = " >>> Initialize MQTT Connection\r\n";
constexpr std::string_view kNegativeVerdict =
    "No Network Connection Available -- Proceed to Mode 2\r\n";
// The start of the first line of the module's identity report.
constexpr std::string_view kIdentityReport = "Module Name: ";

// The verdicts as the summary names them.
constexpr std::string_view kPositiveName = "Initialize MQTT Connection";
constexpr std::string_view kNegativeName = "No Network Connection Available";
constexpr std::string_view kNoVerdict = "none";

}  // namespace

std::string_view Verdict(const std::string& console) {
  if (console.find(kPositiveVerdict) != std::string::npos) {
    return kPositiveName;
  }
  if (console.find(kNegativeVerdict) != std::string::npos) {
    return kNegativeName;
  }
  return kNoVerdict;
}

size_t Attempts(const std::string& console) {
  size_t count = 0;
  for (size_t at = console.find(kIdentityReport); at != std::string::npos;
       at = console.find(kIdentityReport, at + kIdentityReport.size())) {
    ++count;
  }
  return count;
}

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
