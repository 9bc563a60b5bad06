// The register-poll skip: a loop waiting on a status register is jumped over whole passes at a
// time, and the run is the one that executes every pass, cycle for cycle: the read that sees the
// change comes at the same cycle, the program ends at the same cycle with the same results, and
// those who watch the run count the same instructions and reads. A loop that keeps a count (in a
// register, on the stack, below the stack pointer) and a register its model does not vouch for
// are not jumped over. A debugger's halts and positions are those of the run without the jump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Emulator/cpu/coverage.h"
#include "tests/Emulator/program_fixture.h"

namespace emu {
namespace {

using test::Here;
using test::Position;
using test::Program;

constexpr uint32_t kStatusBase = 0x40000000;
// Not a whole number of the loop's passes from where it starts, nor from a tick.
constexpr Nanos kReadyAt = 2 * kMillisecond + 300 * kMicrosecond + 400;
constexpr uint32_t kFlashCounted = 0x4000;

// How the status register becomes ready at kReadyAt.
enum class Change {
  kEvent,      // an event sets it; until then the model vouches for it
  kOwnMoment,  // the model works it out from time, and says until when it holds
  kUnvouched,  // an event sets it, and the model vouches for nothing
};

class Status : public Peripheral {
 public:
  Status(Program& p, Change change, Nanos ready_at = kReadyAt)
      : p_(p), change_(change), ready_at_(ready_at) {
    if (change_ != Change::kOwnMoment) {
      p_.timeline().Schedule(ready_at_, [this] { set_ = true; });
    }
    p_.core().bus().Attach(kStatusBase, 0x400, "STATUS", *this);
  }

  Access Read(uint32_t, unsigned, uint32_t& value) override {
    ++reads;
    read_cycles.push_back(p_.core().CycleNow());
    value = Ready() ? 1U : 0U;
    if (value != 0 && first_ready == 0) {
      first_ready = p_.core().CycleNow();
    }
    return Access::kOk;
  }
  Access Write(uint32_t, unsigned, uint32_t) override { return Access::kNotModelled; }
  Nanos HoldsUntil(uint32_t, unsigned) const override {
    switch (change_) {
      case Change::kEvent:
        return kNever;
      case Change::kOwnMoment:
        return Ready() ? kNever : ready_at_;
      case Change::kUnvouched:
        break;
    }
    return 0;
  }

  uint64_t reads = 0;
  std::vector<uint64_t> read_cycles;
  uint64_t first_ready = 0;  // the cycle of the first read that saw it ready

 private:
  bool Ready() const { return change_ == Change::kOwnMoment ? p_.core().Now() >= ready_at_ : set_; }

  Program& p_;
  Change change_;
  Nanos ready_at_;
  bool set_ = false;
};

CoreOptions Skipping(bool skip) {
  CoreOptions options;
  options.skip_register_polls = skip;
  return options;
}

// The reads of the status register an observer is told of, the jumped-over ones included.
struct ReadCount : CoreObserver {
  void OnBusAccess(const BusEvent& access) override {
    reads += !access.write && access.address == kStatusBase ? 1 : 0;
  }
  void OnPassesSkipped(uint64_t passes, uint64_t) override { reads += passes; }
  uint64_t reads = 0;
};

struct Outcome {
  Ending ending;
  uint64_t end_cycle;
  uint64_t instructions;
  uint64_t first_ready;
  std::vector<uint32_t> log;
  uint64_t reads_seen;  // by the observer
  std::vector<uint64_t> counts;
  uint64_t model_reads;
  uint64_t poll_skips;
};

Outcome RunPoll(uint32_t mode, Change change, bool skip) {
  Program p("poll", mode, Skipping(skip));
  Status status(p, change);
  ReadCount reads;
  Coverage coverage(Memory::kFlashBase, kFlashCounted);
  p.core().AddObserver(reads);
  p.core().AddObserver(coverage);
  const RunResult r = p.Run(10 * kMillisecond);
  Outcome o{r.ending,
            p.core().CycleNow(),
            p.core().Instructions(),
            status.first_ready,
            p.Log(),
            reads.reads,
            {},
            status.reads,
            p.core().Stats().poll_skips};
  for (uint32_t a = Memory::kFlashBase; a < Memory::kFlashBase + kFlashCounted; a += 2) {
    o.counts.push_back(coverage.Count(a));
  }
  return o;
}

TEST(RegisterPoll, AWaitIsJumpedOverOnlyWhereThatChangesNothing) {
  SKIP_WITHOUT_PROGRAMS();
  struct Case {
    const char* name;
    uint32_t mode;
    Change change;
    bool jumps;
    uint32_t passes;  // the program's count
    uint32_t status;  // what it ended with
  };
  const Case kCases[] = {
      {"plain loop, set by an event", 0, Change::kEvent, true, 0, 1},
      {"plain loop, set at the model's own moment", 0, Change::kOwnMoment, true, 0, 1},
      {"plain loop, the tick interrupting it", 3, Change::kEvent, true, 0, 1},
      {"plain loop, its read in an IT block", 4, Change::kEvent, true, 0, 1},
      {"plain loop, every instruction in an IT block", 5, Change::kEvent, false, 0, 1},
      {"plain loop, a register the model does not vouch for", 0, Change::kUnvouched, false, 0, 1},
      {"a count of passes in a register", 1, Change::kEvent, false, 1000, 0},
      {"a count of passes on the stack", 2, Change::kEvent, false, 1000, 0},
      {"a count of passes below the stack pointer", 6, Change::kEvent, false, 1000, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome every = RunPoll(c.mode, c.change, false);
    const Outcome skip = RunPoll(c.mode, c.change, true);
    ASSERT_EQ(every.ending, Ending::kIdle);
    EXPECT_EQ(skip.ending, every.ending);
    EXPECT_EQ(skip.end_cycle, every.end_cycle);
    EXPECT_EQ(skip.instructions, every.instructions);
    EXPECT_EQ(skip.first_ready, every.first_ready);
    ASSERT_EQ(every.log.size(), 2U);
    EXPECT_EQ(every.log[0], c.passes);
    EXPECT_EQ(every.log[1], c.status);
    EXPECT_EQ(skip.log, every.log);
    EXPECT_EQ(skip.reads_seen, every.model_reads);
    EXPECT_EQ(every.reads_seen, every.model_reads);
    EXPECT_EQ(skip.counts, every.counts);
    EXPECT_EQ(every.poll_skips, 0U);
    if (c.jumps) {
      EXPECT_GT(skip.poll_skips, 0U);
      EXPECT_LT(skip.model_reads * 20, every.model_reads);
    } else {
      EXPECT_EQ(skip.poll_skips, 0U);
    }
  }
}

// Going backwards re-runs from power-on to an instruction count: it must stand where the step
// that counted it stood, whatever the first run halted at, and so must the end of a run with a
// halt on time in the wait.
TEST(RegisterPoll, PositionsAreThoseOfTheRunWithoutTheJump) {
  SKIP_WITHOUT_PROGRAMS();
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "with the jump" : "without it");
    Program stepped("poll", 0, Skipping(skip));
    Status status(stepped, Change::kEvent);
    std::vector<Position> steps;
    for (int i = 0; i < 400; ++i) {
      stepped.core().Step();
      ASSERT_EQ(stepped.Run().ending, Ending::kHalted) << i;
      steps.push_back(Here(stepped));
    }
    for (const size_t i : {290U, 310U, 330U, 399U}) {
      Program again("poll", 0, Skipping(skip));
      Status s(again, Change::kEvent);
      again.core().HaltAtInstruction(steps[i].instructions);
      ASSERT_EQ(again.Run().ending, Ending::kHalted);
      EXPECT_EQ(Here(again), steps[i]) << "step " << i;
    }
    const auto end_count = [skip](Nanos halt_at) {
      Program p("poll", 0, Skipping(skip));
      Status s(p, Change::kEvent);
      if (halt_at != kNever) {
        p.core().HaltAtTime(halt_at);
        EXPECT_EQ(p.Run().ending, Ending::kHalted);
      }
      EXPECT_EQ(p.Run().ending, Ending::kIdle);
      return p.core().Instructions();
    };
    EXPECT_EQ(end_count(kMillisecond), end_count(kNever));
  }
}

// The cycles of the status register's reads in the plain loop without the jump, set at `at`.
std::vector<uint64_t> ReadCycles(uint32_t mode, bool skip, Nanos at, uint64_t* first_ready) {
  Program p("poll", mode, Skipping(skip));
  Status status(p, Change::kEvent, at);
  EXPECT_EQ(p.Run(10 * kMillisecond).ending, Ending::kIdle);
  *first_ready = status.first_ready;
  return status.read_cycles;
}

// The jump is found at a read and made at a later instruction: an event that comes in between,
// which may be the change, stops it.
TEST(RegisterPoll, AnEventBetweenFindingTheJumpAndMakingItStopsIt) {
  SKIP_WITHOUT_PROGRAMS();
  for (const uint32_t mode : {0U, 4U, 5U}) {
    uint64_t unused = 0;
    const std::vector<uint64_t> cycles = ReadCycles(mode, false, kMillisecond, &unused);
    ASSERT_GT(cycles.size(), 3U);
    for (uint64_t c = cycles[2] - 2; c <= cycles[2] + 6; ++c) {
      const auto at = static_cast<Nanos>(c * kSecond / CoreClock::kResetHz);
      uint64_t with = 0;
      uint64_t without = 0;
      (void)ReadCycles(mode, true, at, &with);
      (void)ReadCycles(mode, false, at, &without);
      EXPECT_EQ(with, without) << "mode " << mode << ", set at cycle " << c;
    }
  }
}

// A run that ends (here at a halt on time) with a jump found and not made: the debugger sets a
// breakpoint there, and it strikes on the next pass, as without the jump.
TEST(RegisterPoll, AJumpFoundWhenARunEndsIsNotMadeInTheNext) {
  SKIP_WITHOUT_PROGRAMS();
  uint64_t unused = 0;
  const std::vector<uint64_t> cycles = ReadCycles(0, false, kMillisecond, &unused);
  ASSERT_GT(cycles.size(), 3U);
  const auto strikes_at = [&](bool skip) {
    Program p("poll", 0, Skipping(skip));
    Status status(p, Change::kEvent);
    p.core().HaltAtTime(static_cast<Nanos>((cycles[2] + 1) * kSecond / CoreClock::kResetHz));
    EXPECT_EQ(p.Run().ending, Ending::kHalted);
    p.core().SetBreakpoint(p.core().Pc(), true);
    EXPECT_EQ(p.Run().ending, Ending::kHalted);
    return Here(p);
  };
  EXPECT_EQ(strikes_at(true), strikes_at(false));
}

}  // namespace
}  // namespace emu
