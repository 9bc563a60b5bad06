// Instruction counts of the image's coverage: the cycles the idle-poll skip jumps over count as
// the polling loop the chip would have run, so the counts match those of a run of every
// instruction; and the lcov tracefile names the program's lines and functions.
#include <gtest/gtest.h>

#include <sstream>

#include "Emulator/cpu/coverage.h"
#include "tests/Emulator/program_fixture.h"

namespace emu {
namespace {

struct Counted {
  uint64_t tick_entries;
  uint64_t skips;
  std::string lcov;
};

// The busy program polling the tick (mode 1) for 20 ms, with or without the skip.
Counted PollTheTick(bool skip) {
  CoreOptions options;
  options.skip_idle_polls = skip;
  test::Program program("busy", 1, options);
  Coverage coverage(Memory::kFlashBase, Memory::kFlashSize);
  program.core().AddObserver(coverage);
  program.Run(20 * kMillisecond);
  std::ostringstream lcov;
  coverage.WriteLcov(Symbolizer(program.image(), test::ProgramPath("busy")), lcov);
  return {coverage.Count(program.Address("HAL_GetTick")), program.core().Stats().idle_skips,
          lcov.str()};
}

TEST(Coverage, TheSkippedPollingCountsAsTheChipWouldHaveRunIt) {
  SKIP_WITHOUT_PROGRAMS();
  const Counted skipped = PollTheTick(true);
  const Counted every = PollTheTick(false);
  ASSERT_GT(skipped.skips, 10U);  // the skip did jump
  ASSERT_EQ(every.skips, 0U);
  ASSERT_GT(every.tick_entries, 1000U);
  // Within a loop's worth per tick interrupt: where the chip was in its loop when the tick came.
  const auto difference =
      static_cast<int64_t>(skipped.tick_entries) - static_cast<int64_t>(every.tick_entries);
  EXPECT_LE(std::abs(difference), static_cast<int64_t>(skipped.skips) + 1)
      << skipped.tick_entries << " against " << every.tick_entries;
}

TEST(Coverage, TheTracefileHasTheProgramsLinesAndFunctions) {
  SKIP_WITHOUT_PROGRAMS();
  const std::string lcov = PollTheTick(true).lcov;
  EXPECT_NE(lcov.find("SF:"), std::string::npos);
  EXPECT_NE(lcov.find("programs/busy.c\n"), std::string::npos) << lcov.substr(0, 400);
  EXPECT_NE(lcov.find("FNDA:1,main\n"), std::string::npos);
  // The polling loop's line ran many times; the other mode's loop not at all.
  EXPECT_NE(lcov.find("DA:8,"), std::string::npos);
  EXPECT_EQ(lcov.find("DA:8,0\n"), std::string::npos);
  EXPECT_NE(lcov.find("DA:11,0\n"), std::string::npos) << lcov;
  EXPECT_NE(lcov.find("end_of_record\n"), std::string::npos);
}

}  // namespace
}  // namespace emu
