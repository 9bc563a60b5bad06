// The core running the small programs of programs/: exception entry and return, frames, masks,
// SysTick, the faults that end a run, the idle-poll skip, the stack watch and the FPU check.
#include <gmock/gmock.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/Emulator/program_fixture.h"

namespace emu {
namespace {

using test::Program;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr int kLine0 = exc::kFirstIrq;

TEST(Core, AHigherPriorityInterruptPreemptsTheTickAndALowerOneWaitsForItsReturn) {
  SKIP_WITHOUT_PROGRAMS();
  Program p("exceptions");
  const RunResult r = p.Run();
  ASSERT_EQ(r.ending, Ending::kIdle) << (r.fault ? r.fault->message : "");
  EXPECT_THAT(p.Log(), ElementsAre(0x510F,              // tick handler, IPSR 15
                                   0x1010, 0xFFFFFFF1,  // line 0 pre-empts it (from Handler)
                                   0x1110,              // line 1 waits for line 0
                                   0x2011, 0xFFFFFFF1,  // then pre-empts the tick handler
                                   0x520F));            // which goes on last
  EXPECT_EQ(p.core().ReadRegister(UC_ARM_REG_IPSR) & 0x1FF, 0U);
  EXPECT_EQ(p.core().exceptions().ActiveCount(), 0);
}

// The board's look at memory after a handler: each return is reported with its exception's
// number, innermost first, once the handler's stores are in memory.
TEST(Core, EachExceptionReturnIsReportedWithWhatItsHandlerLogged) {
  SKIP_WITHOUT_PROGRAMS();
  std::vector<std::pair<int, uint32_t>> returns;  // exception, log words written by then
  Program* program = nullptr;
  CoreOptions options;
  options.on_exception_return = [&](int number) {
    returns.emplace_back(number, program->Peek("log_count"));
  };
  Program p("exceptions", 0, options);
  program = &p;
  const RunResult r = p.Run();
  ASSERT_EQ(r.ending, Ending::kIdle) << (r.fault ? r.fault->message : "");
  EXPECT_THAT(returns, ElementsAre(std::pair(kLine0, 4U), std::pair(kLine0 + 1, 6U),
                                   std::pair(exc::kSysTick, 7U)));
}

TEST(Core, FramesHoldTheCallersStateAlignedAndComeBackWhole) {
  SKIP_WITHOUT_PROGRAMS();
  Program p("frames");
  const RunResult r = p.Run();
  ASSERT_EQ(r.ending, Ending::kIdle) << (r.fault ? r.fault->message : "");

  const uint32_t sp = p.Peek("sp_before");
  ASSERT_EQ(sp % 8, 4U);
  EXPECT_EQ(p.Peek("frame0_at"), sp - 4 - 32);  // padded to 8 bytes, then 8 words
  EXPECT_EQ(p.Peek("frame0_lr"), 0xFFFFFFF9U);
  const std::vector<uint32_t> basic = p.Words("frame0", 8);
  EXPECT_THAT(std::vector<uint32_t>(basic.begin(), basic.begin() + 6),
              ElementsAre(0xA0, 0xA1, 0xA2, 0xA3, 0xAC, 0xAE));
  EXPECT_EQ(basic[6], p.Address("after_pend"));
  EXPECT_EQ(basic[7] & 0x1FFU, 0U);            // from Thread mode
  EXPECT_EQ(basic[7] & (1U << 9), 1U << 9);    // padding marker
  EXPECT_EQ(basic[7] & (1U << 24), 1U << 24);  // Thumb
  EXPECT_EQ(p.Peek("sp_after"), sp);

  // With an FP context: 26 words, EXC_RETURN with FType clear, S0-S15 back after the handler
  // used them, CONTROL.FPCA set again.
  EXPECT_EQ(p.Peek("frame1_lr"), 0xFFFFFFE9U);
  EXPECT_EQ(p.Peek("frame1_at"), sp - 4 - 104);
  const std::vector<uint32_t> fp = p.Words("frame1", 26);
  EXPECT_EQ(fp[6], p.Address("after_fp_pend"));
  std::vector<uint32_t> expected;
  for (uint32_t v = 0x101; v <= 0x110; ++v) {
    expected.push_back(v);
  }
  EXPECT_EQ(std::vector<uint32_t>(fp.begin() + 8, fp.begin() + 24), expected);
  EXPECT_EQ(p.Words("fp_after", 16), expected);
  EXPECT_EQ(p.Peek("control_after") & 0x4U, 0x4U);
}

TEST(Core, PrimaskAndBasepriHoldAnInterruptUntilTheyAreLowered) {
  SKIP_WITHOUT_PROGRAMS();
  Program p("primask");
  const RunResult r = p.Run();
  ASSERT_EQ(r.ending, Ending::kIdle) << (r.fault ? r.fault->message : "");
  EXPECT_THAT(p.Log(),
              ElementsAre(0, 1, p.Address("after_cpsie"), 1, 2, p.Address("after_basepri")));
}

// Each case logs what it read back, then how often the line 1 handler ran.
TEST(Core, FaultmaskEndsWithItsHandlerAndUnimplementedPriorityBitsAreZero) {
  SKIP_WITHOUT_PROGRAMS();
  struct Case {
    uint32_t mode;
    std::vector<uint32_t> log;
  };
  const Case kCases[] = {
      {1, {0, 1}},           // a handler's FAULTMASK is gone after its return
      {2, {1, 1, 0, 1}},     // an NMI's return leaves Thread mode's FAULTMASK set
      {3, {0x00, 0xF0, 1}},  // BASEPRI 0x05 and priority 0xFF keep only bits 7:4
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
    Program p("masks", c.mode);
    const RunResult r = p.Run();
    ASSERT_EQ(r.ending, Ending::kIdle) << (r.fault ? r.fault->message : "");
    EXPECT_EQ(p.Log(), c.log);
  }
}

// The comparison program's cases (programs/compare.c, also run against QEMU) with what the
// architecture has them record: field numbers as compare_fields.h counts them.
enum CompareField : uint32_t {
#define FIELD(name, what) name,
#include "tests/Emulator/programs/compare_fields.h"
#undef FIELD
};

std::map<uint32_t, uint32_t> CompareRecords(Program& p) {
  std::map<uint32_t, uint32_t> records;
  for (uint32_t i = 0; i < p.Peek("record_count"); ++i) {
    records[p.Peek("records", 2 * i)] = p.Peek("records", 2 * i + 1);
  }
  return records;
}

TEST(Core, WfiSleepOnExitProcessStackStirScrAndLazyStackingAsTheArchitectureHasThem) {
  SKIP_WITHOUT_PROGRAMS();
  struct Case {
    uint32_t mode;
    std::map<uint32_t, uint32_t> records;
  };
  const Case kCases[] = {
      // WFI under PRIMASK with a line pending wakes; the handler runs once PRIMASK clears.
      {7, {{kWfiWoke, 1}, {kWfiTakenBefore, 0}, {kWfiTakenAfter, 1}}},
      // A loop of WFI woken by SysTick alone goes on.
      {8, {{kTickLoopTicks, 3}}},
      // Thread mode on the process stack: the frame goes there, the handler runs on the main one.
      {9,
       {{kPspLr, 0xFFFFFFFD},
        {kPspFrameOffset, static_cast<uint32_t>(-32)},
        {kPspMspKept, 1},
        {kPspControl, 0},
        {kPspControlAfter, 2},
        {kPspRestored, 1}}},
      {10, {{kScrReadBack, 0x14}}},
      {11, {{kStirTaken, 1}}},
      {14, {{kSleptBetweenTicks, 1}}},  // SLEEPONEXIT: the thread waits for the next interrupt
      // Lazy stacking: the FP area is left alone until the handler's first FP instruction.
      {12,
       {{kFpFrameLr, 0xFFFFFFE9},
        {kFpccrReset, 0xC0000004},
        {kFpcarSet, 0x20},
        {kFpccrInHandler, 0xC000001D},  // LSPACT, S, THREAD, HFRDY
        {kLazyAreaUntouched, 1},
        {kLazyAreaSaved, 0x1234},
        {kLazyFpccrAfterUse, 0xC000001C},
        {kLazyS0After, 0x1234}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
    Program p("compare_m33", c.mode);
    const RunResult r = p.Run();
    ASSERT_EQ(r.ending, Ending::kIdle) << (r.fault ? r.fault->message : "");
    EXPECT_EQ(CompareRecords(p), c.records);
  }
}

TEST(Core, AnFpInstructionWithTheFpuDisabledIsANoCoprocessorUsageFault) {
  SKIP_WITHOUT_PROGRAMS();
  Program p("compare_m33", 13);  // main turns CPACR off, then runs VMOV
  const RunResult r = p.Run();
  ASSERT_EQ(r.ending, Ending::kFault);
  EXPECT_THAT(r.fault->message, HasSubstr("HardFault (escalated UsageFault)"));
  EXPECT_THAT(r.fault->message, HasSubstr("FPU disabled, CPACR 0x00000000"));
  EXPECT_EQ(p.core().scb().Cfsr(), scb::cfsr::kNoCp);
  EXPECT_EQ(p.core().scb().Hfsr(), scb::hfsr::kForced);
}

// With the tick running: a WFI loop under PRIMASK is the fatal stop once it wakes to the same WFI
// with nothing done; one with interrupts enabled goes on, unless the board parks at WFI.
TEST(Core, WfiLoopsEndTheRunOnlyWhereNothingCanEverChange) {
  SKIP_WITHOUT_PROGRAMS();
  struct Case {
    uint32_t mode;
    bool wfi_parks;
    Ending ending;
    Nanos before;  // the run ends before this time
  };
  constexpr Case kCases[] = {
      {1, false, Ending::kFatal, 2 * kMillisecond},
      {1, true, Ending::kFatal, kMillisecond},
      {2, false, Ending::kTimeLimit, kNever},
      {2, true, Ending::kIdle, kMillisecond},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " parks " << c.wfi_parks);
    CoreOptions options;
    options.wfi_parks = c.wfi_parks;
    Program p("wfi", c.mode, options);
    const RunResult r = p.Run(50 * kMillisecond);
    EXPECT_EQ(r.ending, c.ending) << (r.fault ? r.fault->message : "");
    EXPECT_LT(p.core().Now(), c.before);
    if (c.ending == Ending::kTimeLimit) {
      EXPECT_GE(p.Peek("uwTick"), 49U);
    }
  }
}

TEST(Core, SysTickPeriodFollowsTheCoreClock) {
  SKIP_WITHOUT_PROGRAMS();
  struct Case {
    uint32_t hz;
    uint32_t ticks_by_10ms;  // RELOAD 15999: 16,000 cycles a tick
  };
  constexpr Case kCases[] = {{16'000'000, 10}, {64'000'000, 40}, {32'000'000, 20}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.hz);
    CoreOptions options;
    options.core_hz = c.hz;
    Program p("systick", 0, options);
    // The start-up code takes a few microseconds before the tick starts.
    ASSERT_EQ(p.Run(10 * kMillisecond + 50 * kMicrosecond).ending, Ending::kTimeLimit);
    EXPECT_EQ(p.Peek("uwTick"), c.ticks_by_10ms);
    EXPECT_EQ(p.Peek("countflag", 0), 1U << 16);
    EXPECT_EQ(p.Peek("countflag", 1), 0U);
  }
}

TEST(Core, AClockChangeRetimesTheTickFromThenOn) {
  SKIP_WITHOUT_PROGRAMS();
  Program p("systick");
  ASSERT_EQ(p.Run(5 * kMillisecond + 100 * kMicrosecond).ending, Ending::kTimeLimit);
  p.core().SetCoreClock(64'000'000);  // as the clock tree would at its switch
  ASSERT_EQ(p.Run(6 * kMillisecond).ending, Ending::kTimeLimit);
  const uint32_t before = p.Peek("uwTick");
  ASSERT_EQ(p.Run(9 * kMillisecond).ending, Ending::kTimeLimit);
  EXPECT_EQ(p.Peek("uwTick") - before, 12U);  // 16,000 cycles at 64 MHz: 4 a millisecond
}

TEST(Core, APeripheralModelOnTheBusAnswersAtTheTimeOfTheAccess) {
  SKIP_WITHOUT_PROGRAMS();
  struct Recorder : Peripheral {
    Program* p = nullptr;
    std::vector<uint32_t> offsets;
    bool in_step = true;
    Access Read(uint32_t offset, unsigned size, uint32_t& value) override {
      offsets.push_back(offset);
      in_step =
          in_step && size == 4 && p->timeline().Now() == p->core().Now() && p->core().Now() > 0;
      value = 0x1234;
      return Access::kOk;
    }
    Access Write(uint32_t, unsigned, uint32_t) override { return Access::kNotModelled; }
  } model;
  Program p("faults", 1);  // reads 0x40000000, which is a fault without a model there
  model.p = &p;
  p.core().bus().Attach(0x40000000, 0x400, "TEST", model);
  const RunResult r = p.Run();
  ASSERT_EQ(r.ending, Ending::kIdle) << (r.fault ? r.fault->message : "");
  EXPECT_THAT(model.offsets, ElementsAre(0U));
  EXPECT_TRUE(model.in_step);
}

TEST(Core, ARunGoesOnFromItsTimeLimitAsIfUninterrupted) {
  SKIP_WITHOUT_PROGRAMS();
  Program whole("systick");
  ASSERT_EQ(whole.Run(7 * kMillisecond + 500 * kMicrosecond).ending, Ending::kTimeLimit);
  Program parts("systick");
  for (Nanos t = kMillisecond / 3; t < 7 * kMillisecond; t += kMillisecond / 3) {
    ASSERT_EQ(parts.Run(t).ending, Ending::kTimeLimit);
  }
  ASSERT_EQ(parts.Run(7 * kMillisecond + 500 * kMicrosecond).ending, Ending::kTimeLimit);
  EXPECT_EQ(parts.Peek("uwTick"), whole.Peek("uwTick"));
  EXPECT_EQ(parts.core().Now(), whole.core().Now());
  EXPECT_EQ(parts.core().ReadRegister(UC_ARM_REG_PC), whole.core().ReadRegister(UC_ARM_REG_PC));
}

TEST(Core, MisbehaviourEndsTheRunWithAReport) {
  SKIP_WITHOUT_PROGRAMS();
  struct Case {
    uint32_t mode;
    Ending ending;
    std::vector<std::string> says;
    const char* function;  // where the reported program counter lies, if anywhere
  };
  const Case kCases[] = {
      {1,
       Ending::kFault,
       {"read of 4 bytes at 0x40000000", "no model covers it"},
       "ReadUnmodelled"},
      {2, Ending::kFault, {"write of 4 bytes at 0x30000000", "no memory"}, "WriteNowhere"},
      {3,
       Ending::kFault,
       {"write of 1 byte at 0xe000ed08", "no SCB register"},
       "ByteToWordRegister"},
      {4,
       Ending::kFault,
       {"write of 4 bytes at 0x08000100", "flash is not writable"},
       "WriteFlash"},
      {5, Ending::kFault, {"UsageFault", "stack overflow", "MSPLIM 0x2"}, "Recurse"},
      {6,
       Ending::kFault,
       {"stack overflow while stacking exception 16", "below MSPLIM"},
       "OverflowWhileStacking"},
      {7, Ending::kFault, {"UsageFault", "undefined instruction", "stacked PC"}, "Undefined"},
      {8, Ending::kFault, {"HardFault", "SVC while SVCall cannot be taken"}, "SvcMasked"},
      {9, Ending::kIdle, {}, nullptr},
      {10, Ending::kFatal, {}, nullptr},
      {11, Ending::kFault, {"without the Thumb bit", "address 0x08000100"}, "NoThumbBit"},
      {12,
       Ending::kFault,
       {"write of 4 bytes at 0xe000ed14", "SCB does not model it"},
       "TrapNotModelled"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
    Program p("faults", c.mode);
    const RunResult r = p.Run();
    ASSERT_EQ(r.ending, c.ending) << (r.fault ? r.fault->message : "no fault");
    ASSERT_EQ(r.fault.has_value(), c.ending == Ending::kFault);
    for (const std::string& s : c.says) {
      EXPECT_THAT(r.fault->message, HasSubstr(s));
    }
    if (c.function != nullptr) {
      EXPECT_TRUE(p.InFunction(r.fault->pc, c.function)) << r.fault->message;
    }
  }
  Program svc("faults", 9);
  ASSERT_EQ(svc.Run().ending, Ending::kIdle);
  EXPECT_EQ(svc.Peek("svc_calls"), 1U);
}

TEST(Core, FaultsAreRecordedInTheFaultStatusRegisters) {
  SKIP_WITHOUT_PROGRAMS();
  struct Case {
    uint32_t mode;
    uint32_t cfsr;
    uint32_t hfsr;
  };
  constexpr Case kCases[] = {
      {5, scb::cfsr::kStkOf, scb::hfsr::kForced},  // UsageFault is off: escalated
      {8, 0, scb::hfsr::kForced},                  // SVC under PRIMASK: escalated too
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
    Program p("faults", c.mode);
    ASSERT_EQ(p.Run().ending, Ending::kFault);
    EXPECT_EQ(p.core().scb().Cfsr(), c.cfsr);
    EXPECT_EQ(p.core().scb().Hfsr(), c.hfsr);
  }
}

// The board's event (line 0 raised at 20.3 ms) and the program's busy waits on the tick.
RunResult RunIdle(Program& p) {
  p.timeline().Schedule(20 * kMillisecond + 300 * kMicrosecond,
                        [&p] { p.core().exceptions().SetPending(kLine0, true); });
  return p.Run();
}

TEST(Core, IdlePollSkipGivesTheSameRunAsExecutingEveryPoll) {
  SKIP_WITHOUT_PROGRAMS();
  CoreOptions exact;
  exact.skip_idle_polls = false;
  Program slow("idle", 0, exact);
  Program fast("idle");
  const RunResult a = RunIdle(slow);
  const RunResult b = RunIdle(fast);
  ASSERT_EQ(a.ending, Ending::kIdle);
  ASSERT_EQ(b.ending, Ending::kIdle);
  EXPECT_EQ(fast.Words("ticks_seen", 6), slow.Words("ticks_seen", 6));
  EXPECT_THAT(slow.Words("ticks_seen", 5), ElementsAre(3, 6, 9, 12, 15));
  EXPECT_EQ(fast.Peek("irq_tick"), slow.Peek("irq_tick"));
  EXPECT_EQ(slow.Peek("irq_tick"), 20U);
  EXPECT_EQ(fast.Peek("irq_count"), 1U);
  const Nanos end_slow = slow.core().Now();
  const Nanos end_fast = fast.core().Now();
  EXPECT_NEAR(static_cast<double>(end_fast), static_cast<double>(end_slow), 1000.0);
  // And the skip did skip: most of the waiting was jumped over.
  EXPECT_EQ(slow.core().Stats().idle_skips, 0U);
  EXPECT_GT(fast.core().Stats().idle_skips, 15U);
  EXPECT_LT(fast.core().Stats().instructions * 20, slow.core().Stats().instructions);
}

TEST(Core, StackHighWaterMarkCoversTheDeepestWordWritten) {
  SKIP_WITHOUT_PROGRAMS();
  Program p("stack");
  ASSERT_TRUE(p.core().Stack().has_value());
  const StackRegion stack = *p.core().Stack();
  EXPECT_EQ(stack.Size(), 1024U);
  EXPECT_EQ(p.core().StackHighWater(), 0U);  // painted at reset
  ASSERT_EQ(p.Run().ending, Ending::kIdle);
  const uint32_t deepest = stack.top - p.Peek("deepest_sp");
  const uint32_t used = p.core().StackHighWater();
  EXPECT_GE(used, 256U);
  EXPECT_LE(used, deepest);
  EXPECT_GE(used + 16, deepest);
  p.core().Reset();
  EXPECT_EQ(p.core().StackHighWater(), 0U);
}

TEST(Core, MainMustFindTheFpuFullyEnabled) {
  SKIP_WITHOUT_PROGRAMS();
  struct Case {
    uint32_t mode;
    bool passes;
    const char* cpacr;
  };
  constexpr Case kCases[] = {
      {1, true, ""}, {0, false, "CPACR 0x00000000"}, {2, false, "CPACR 0x00300000"}};
  for (const Case& c : kCases) {
    Program p("fpu", c.mode);
    const RunResult r = p.Run();
    if (c.passes) {
      EXPECT_EQ(r.ending, Ending::kIdle) << c.mode;
      continue;
    }
    ASSERT_EQ(r.ending, Ending::kFault) << c.mode;
    EXPECT_THAT(r.fault->message, HasSubstr("FPU not enabled when main is entered"));
    EXPECT_THAT(r.fault->message, HasSubstr(c.cpacr));
    EXPECT_EQ(r.fault->pc, p.Address("main"));
  }
}

TEST(Core, ContentsThatCannotBeFlashedAreRefused) {
  SKIP_WITHOUT_PROGRAMS();
  try {
    (void)ElfImage::Load(test::ProgramPath("sram_load"));
    ADD_FAILURE() << "loaded";
  } catch (const ImageError& e) {
    EXPECT_THAT(e.what(), HasSubstr("0x20001000 lie outside flash"));
  }
}

TEST(Core, RegisterDumpShowsTheSystemControlSpace) {
  SKIP_WITHOUT_PROGRAMS();
  Program p("systick");
  ASSERT_EQ(p.Run(3 * kMillisecond).ending, Ending::kTimeLimit);
  const std::vector<RegisterValue> regs = p.core().bus().Registers();
  const auto find = [&](const std::string& name) {
    const auto it = std::find_if(regs.begin(), regs.end(),
                                 [&](const RegisterValue& r) { return r.name == name; });
    return it == regs.end() ? ~0U : it->value;
  };
  EXPECT_EQ(find("SysTick.RVR"), 15999U);
  EXPECT_EQ(find("SysTick.CSR") & 0x7U, 0x7U);
  EXPECT_EQ(find("SCB.SHPR3"), 0xF0000000U);
  EXPECT_EQ(find("SCB.CPACR"), 0x00F00000U);
}

}  // namespace
}  // namespace emu
