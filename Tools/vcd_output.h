// lte-sim --vcd FILE: the VCD writer on the bench's wiring, into a file of its own.
#ifndef TOOLS_VCD_OUTPUT_H
#define TOOLS_VCD_OUTPUT_H

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "Engine/bench.h"
#include "Engine/board.h"
#include "Engine/trace_vcd.h"

namespace tools {

// The VCD file, written as the run goes; a write that fails is reported at once and stops the run
// as soon as the board can (what follows could not be kept anyway).
class VcdOutput {
 public:
  // False, with the error reported, when the file cannot be made.
  bool Open(const std::string& path);
  // Writes the header and watches the bench's lines from now on.
  void Start(sim::Bench& bench, sim::Board& board);
  // The errno of the first write that failed; 0 while all went well.
  int error() const { return error_; }
  // Writes the end of the run at the bench's time and closes the file; false when anything could
  // not be written.
  bool Finish(sim::Bench& bench);

 private:
  void Failed(int error);

  std::string path_;
  std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, fclose};
  std::optional<sim::VcdWriter> writer_;
  int error_ = 0;
};

}  // namespace tools

#endif  // TOOLS_VCD_OUTPUT_H
