// The core's halts for a debugger: breakpoints, steps, positions and watchpoints, each at an
// instruction boundary, and none of them changing what the run does or where it stops.
#include <gmock/gmock.h>

#include <utility>
#include <vector>

#include "tests/Emulator/program_fixture.h"

namespace emu {
namespace {

using test::Here;
using test::Position;
using test::Program;

// The positions of the first `count` halts at `address`, continuing after each.
std::vector<Position> Halts(Program& p, uint32_t address, int count) {
  p.core().SetBreakpoint(address, true);
  std::vector<Position> halts;
  while (static_cast<int>(halts.size()) < count) {
    const RunResult r = p.Run(kSecond);
    if (r.ending != Ending::kHalted) {
      ADD_FAILURE() << "no halt after " << halts.size();
      break;
    }
    EXPECT_EQ(r.halt->why, Halt::Why::kBreakpoint);
    halts.push_back(Here(p));
  }
  return halts;
}

// The idle-poll skip jumps over passes of a polling loop; a breakpoint in that loop must strike
// on every pass, at the very places and times it strikes without the skip.
TEST(Halts, ABreakpointInPolledCodeStrikesOnEveryPassAsWithoutTheSkip) {
  SKIP_WITHOUT_PROGRAMS();
  CoreOptions no_skip;
  no_skip.skip_idle_polls = false;
  Program skipping("busy", 1);
  Program plain("busy", 1, no_skip);
  const uint32_t tick = skipping.Address("HAL_GetTick") & ~1U;
  const std::vector<Position> with_skip = Halts(skipping, tick, 300);
  EXPECT_EQ(with_skip, Halts(plain, tick, 300));
  EXPECT_EQ(skipping.core().Stats().idle_skips, 0U);
  // Once the breakpoint is gone, the skip is back.
  skipping.core().SetBreakpoint(tick, false);
  ASSERT_EQ(skipping.Run(10 * kMillisecond).ending, Ending::kTimeLimit);
  EXPECT_GT(skipping.core().Stats().idle_skips, 0U);
}

// A halt at a position, a step and a breakpoint all leave the core before the same instruction
// with the same state; the run continued from any of them ends as the run without halts.
TEST(Halts, PositionsStepsAndContinuingLeaveTheRunAsItWas) {
  SKIP_WITHOUT_PROGRAMS();
  Program plain("exceptions");
  const RunResult end = plain.Run();
  ASSERT_EQ(end.ending, Ending::kIdle);
  const Position last = Here(plain);
  const std::vector<uint32_t> log = plain.Log();

  Program p("exceptions");
  std::vector<Position> steps;
  for (int i = 0; i < 400; ++i) {
    p.core().Step();
    const RunResult r = p.Run();
    ASSERT_EQ(r.ending, Ending::kHalted) << i;
    ASSERT_EQ(r.halt->why, Halt::Why::kStep);
    steps.push_back(Here(p));
  }
  // Every step is one instruction of the context it started in, or a whole handler more.
  for (std::size_t i = 1; i < steps.size(); ++i) {
    EXPECT_GT(steps[i].instructions, steps[i - 1].instructions);
  }
  Program again("exceptions");
  for (const std::size_t i : {std::size_t{0}, std::size_t{57}, std::size_t{399}}) {
    again.core().HaltAtInstruction(steps[i].instructions);
    const RunResult r = again.Run();
    ASSERT_EQ(r.ending, Ending::kHalted);
    EXPECT_EQ(r.halt->why, Halt::Why::kPosition);
    EXPECT_EQ(Here(again), steps[i]) << i;
  }
  EXPECT_EQ(p.Run().ending, Ending::kIdle);
  EXPECT_EQ(Here(p), last);
  EXPECT_EQ(p.Log(), log);
}

TEST(Halts, AWatchpointHaltsAfterTheStoreToIt) {
  SKIP_WITHOUT_PROGRAMS();
  Program p("busy", 1);
  const uint32_t tick = p.Address("uwTick");
  p.core().SetWatchpoint(tick, 4, WatchKind::kWrite, true);
  // The start-up code clears it first, then each tick counts it up.
  ASSERT_EQ(p.Run().ending, Ending::kHalted);
  EXPECT_FALSE(p.InFunction(p.core().Pc(), "SysTick_Handler"));
  for (uint32_t expected = 1; expected <= 3; ++expected) {
    const RunResult r = p.Run();
    ASSERT_EQ(r.ending, Ending::kHalted);
    EXPECT_EQ(r.halt->why, Halt::Why::kWatch);
    EXPECT_EQ(r.halt->address, tick);
    EXPECT_EQ(p.Peek("uwTick"), expected);
    EXPECT_TRUE(p.InFunction(p.core().Pc(), "SysTick_Handler"));
  }
  p.core().SetWatchpoint(tick, 4, WatchKind::kWrite, false);
  EXPECT_EQ(p.Run(10 * kMillisecond).ending, Ending::kTimeLimit);
}

}  // namespace
}  // namespace emu
