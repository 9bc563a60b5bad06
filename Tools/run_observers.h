// What lte-sim adds to an image's run for looking inside it: the register trace in the --trace
// stream (--trace-registers) and the coverage of the image (--coverage). Both only watch: the run
// is the same with them, and they add only their lines and their file.
#ifndef TOOLS_RUN_OBSERVERS_H
#define TOOLS_RUN_OBSERVERS_H

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Emulator/cpu/coverage.h"
#include "Emulator/image_board.h"
#include "Emulator/register_trace.h"
#include "Engine/trace_vcd.h"
#include "Tools/observer_options.h"

namespace tools {

class RunObservers {
 public:
  // Before the run: a model the trace cannot name is a usage error (64), a coverage file that
  // cannot be written one of its own (73); the message is on standard error. 0 and `out` set
  // otherwise.
  static int Open(const ObserverOptions& options, emu::ImageBoard& board, sim::TraceWriter& trace,
                  std::unique_ptr<RunObservers>* out);
  ~RunObservers();
  RunObservers(const RunObservers&) = delete;
  RunObservers& operator=(const RunObservers&) = delete;

  // After the run, before the trace writes its last lines: the register lines still open, then
  // the coverage file. 0, or 73 when the file could not be written (with the message).
  int Finish();

 private:
  RunObservers(emu::ImageBoard& board) : board_(board) {}

  emu::ImageBoard& board_;
  std::unique_ptr<emu::RegisterTrace> registers_;
  std::unique_ptr<emu::Coverage> coverage_;
  std::string coverage_path_;
  FILE* coverage_file_ = nullptr;
};

}  // namespace tools

#endif  // TOOLS_RUN_OBSERVERS_H
