// Coverage of the image: how often each instruction in flash executed, as an lcov tracefile of the
// image's source lines and functions (genhtml renders it, `lcov -a` merges runs).
//
// A line's count is the largest count of its instructions: how often the line ran, not how many
// of its instructions did. A function's count is its entry instruction's.
//
// The idle-poll skip jumps over a polling loop's cycles; they count as the chip would have run
// them. The loop is the instructions since the previous entry of the tick function the loop goes
// on at (one instruction per cycle, as the core's time is), repeated over the cycles jumped and
// cut where they end: whole iterations for each of its instructions, and one more for the first
// ones of the part left over. A loop longer than kLoopWindow instructions is not found and its
// jumped cycles are not counted. The register-poll skip says how long its loop's passes are:
// each of their instructions counts once per pass jumped over.
#ifndef EMU_COVERAGE_H
#define EMU_COVERAGE_H

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include "Emulator/cpu/core_observer.h"
#include "Emulator/cpu/symbolizer.h"

namespace emu {

class Coverage : public CoreObserver {
 public:
  // Counts the instructions in [base, base + size).
  Coverage(uint32_t base, uint32_t size);

  void OnInstruction(uint32_t pc) override;
  void OnIdleSkip(uint64_t cycles, uint32_t resume_pc) override;
  void OnPassesSkipped(uint64_t passes, uint64_t period) override;

  // Executions of the instruction at `pc`, the jumped-over ones included.
  uint64_t Count(uint32_t pc) const;
  // Every file, line and function of the debug information `symbols` holds.
  void WriteLcov(const Symbolizer& symbols, std::ostream& out) const;

  static constexpr size_t kLoopWindow = 16384;

 private:
  // The last `length` instructions executed `whole` times more, the first `rest` of them once
  // more again.
  void CountLoop(uint64_t length, uint64_t whole, uint64_t rest);

  uint32_t base_;
  std::vector<uint64_t> counts_;                // per halfword
  std::array<uint32_t, kLoopWindow> recent_{};  // the last instructions, a ring
  uint64_t executed_ = 0;
};

}  // namespace emu

#endif  // EMU_COVERAGE_H
