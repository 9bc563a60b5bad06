// Feeds arbitrary bytes to the replay-file parser as a replay file.
//
// Beyond crashes and the sanitizers' findings it checks what the parser promises: a refused
// file's message names a line of the file and quotes it escaped and cut; an accepted file's
// warnings read the same way, its command lines are not empty and come in file order, and its
// pauses are at most a day.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Modem/replay.h"
#include "Modem/scenario.h"
#include "fuzz/file_checks.h"

namespace {

void CheckOutput(const modem::ReplayOutput& output) {
  for (const modem::ReplayStep& step : output) {
    fuzz::Require(step.pause <= modem::kMaxScenarioMillis * sim::kMillisecond,
                  "a pause is at most a day");
    fuzz::Require(step.pause == 0 || step.bytes.empty(), "a step is a pause or bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  modem::ReplayScript script;
  modem::FileError error;
  std::vector<modem::FileError> warnings;
  if (!modem::ParseReplay(text, "fuzz.replay", &script, &error, &warnings)) {
    fuzz::CheckMessage(error.Message());
    fuzz::Require(error.line >= 1 && error.line <= lines, "an error names a line of the file");
    return 0;
  }
  for (const modem::FileError& warning : warnings) {
    fuzz::CheckMessage(warning.Message());
  }
  CheckOutput(script.boot);
  int previous = 0;
  for (const modem::ReplayScript::Exchange& e : script.exchanges) {
    fuzz::Require(!e.command.empty(), "a command line is not empty");
    fuzz::Require(e.line > previous && e.line <= lines, "exchanges come in file order");
    previous = e.line;
    CheckOutput(e.reply);
  }
  return 0;
}
