// The pieces of the core that need no program: the clock, the exception model, the NVIC, SCB and
// SysTick registers on the bus, the exception frame, the bus itself and the image loader's errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "Emulator/cpu/bus.h"
#include "Emulator/cpu/core_clock.h"
#include "Emulator/cpu/elf_image.h"
#include "Emulator/cpu/exception_frame.h"
#include "Emulator/cpu/exceptions.h"
#include "Emulator/cpu/fp_context.h"
#include "Emulator/cpu/nvic.h"
#include "Emulator/cpu/scb.h"
#include "Emulator/cpu/systick.h"
#include "tests/Emulator/access_cases.h"

namespace emu {
namespace {

// ----- clock

TEST(CoreClock, CyclesAndTimesAgreeAtEveryFrequency) {
  for (const uint32_t hz : {16'000'000U, 64'000'000U, 32'768U, 1'000'000'000U}) {
    SCOPED_TRACE(hz);
    const CoreClock clock(5 * kMillisecond, hz);
    for (const uint64_t cycle : {0ULL, 1ULL, 3ULL, 999ULL, 64'000'000ULL, 3'600ULL * hz}) {
      EXPECT_EQ(clock.CycleAt(clock.TimeAt(cycle)), cycle);
    }
    EXPECT_EQ(clock.TimeAt(hz), 5 * kMillisecond + kSecond);
    EXPECT_EQ(clock.CycleAt(kNever), kNever);
  }
}

// Against the exact quotients: long runs and clocks that divide no second evenly.
TEST(CoreClock, ConversionsRoundExactlyFarFromTheAnchor) {
  using Wide = unsigned __int128;
  constexpr Nanos kStart = 7 * kMillisecond;
  uint64_t x = 0x9E3779B97F4A7C15ULL;  // a fixed sequence, the same every run
  for (const uint32_t hz : {1U, 32'768U, 31'999'999U, 64'000'000U, 999'999'937U, 1'000'000'000U}) {
    SCOPED_TRACE(hz);
    const CoreClock clock(kStart, hz);
    for (int i = 0; i < 2000; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      const uint64_t random = x >> (i % 40 + 14);    // from a few cycles to years of them
      const uint64_t second = random - random % hz;  // and next to whole seconds
      for (const uint64_t cycle : {random, second, second - 1, second + 1}) {
        EXPECT_EQ(clock.TimeAt(cycle), kStart + static_cast<Nanos>(Wide{cycle} * kSecond / hz));
      }
      // A few cycles on, as the accesses of a polling loop ask.
      const uint64_t near = random + 1 + (x & 0x3F);
      EXPECT_EQ(clock.TimeAt(near), kStart + static_cast<Nanos>(Wide{near} * kSecond / hz));
      const Nanos t = kStart + (x >> (i % 40 + 12));
      EXPECT_EQ(clock.CycleAt(t),
                static_cast<uint64_t>((Wide{t - kStart} * hz + kSecond - 1) / kSecond));
    }
  }
}

TEST(CoreClock, AFrequencyChangeKeepsThePastAndRescalesTheFuture) {
  CoreClock clock(0, 16'000'000);
  const uint64_t at = 16'000;  // 1 ms
  clock.SetHz(64'000'000, at);
  EXPECT_EQ(clock.TimeAt(at), kMillisecond);
  EXPECT_EQ(clock.TimeAt(at + 64'000), 2 * kMillisecond);
  EXPECT_EQ(clock.CycleAt(2 * kMillisecond), at + 64'000);
  // A time between two cycles belongs to the later one (64 MHz: 15.625 ns a cycle).
  EXPECT_EQ(clock.CycleAt(kMillisecond + 1), at + 1);
  EXPECT_EQ(clock.CycleAt(kMillisecond + 16), at + 2);
}

// ----- exception model

class ExceptionStateTest : public ::testing::Test {
 protected:
  static constexpr int kLine0 = exc::kFirstIrq;
  static constexpr int kLine1 = exc::kFirstIrq + 1;
  ExceptionState state;
};

TEST_F(ExceptionStateTest, GroupPriorityDecidesPreemption) {
  struct Case {
    uint32_t prigroup;
    uint8_t active;
    uint8_t pending;
    bool preempts;
  };
  constexpr Case kCases[] = {
      {0, 0xF0, 0x00, true},   // 4 bits of group priority: 0 pre-empts 15
      {0, 0x00, 0xF0, false},  // and not the other way round
      {0, 0x80, 0x80, false},  // equal priority never pre-empts
      {3, 0x90, 0x80, true},   // PRIGROUP 3 still leaves all 4 bits to the group
      {4, 0x90, 0x80, false},  // PRIGROUP 4: bit 4 is sub-priority, both are group 0x80
      {4, 0xA0, 0x80, true},  {7, 0xF0, 0x00, false},  // PRIGROUP 7: no group bits at all
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "PRIGROUP " << c.prigroup << ", active " << +c.active
                                      << ", pending " << +c.pending);
    state.Reset();
    state.SetPriorityGrouping(c.prigroup);
    state.SetPriority(kLine0, c.active);
    state.SetPriority(kLine1, c.pending);
    state.SetEnabled(kLine0, true);
    state.SetEnabled(kLine1, true);
    state.Activate(kLine0);
    state.SetPending(kLine1, true);
    EXPECT_EQ(state.ToTake({}), c.preempts ? kLine1 : 0);
  }
}

TEST_F(ExceptionStateTest, MasksHoldBackWhatTheyCover) {
  struct Case {
    PriorityMasks masks;
    uint8_t priority;
    bool taken;
  };
  const Case kCases[] = {
      {{true, 0, false}, 0x00, false},      // PRIMASK: every configurable priority
      {{false, 0x40, false}, 0x40, false},  // BASEPRI: its own priority and below
      {{false, 0x40, false}, 0x30, true},   // (unimplemented bits ignored: 0x30 is 0x30)
      {{false, 0x40, false}, 0x20, true},  {{false, 0, true}, 0x00, false},  // FAULTMASK
      {{false, 0, false}, 0xF0, true},  // nothing active, nothing masked
  };
  for (const Case& c : kCases) {
    state.Reset();
    state.SetPriority(kLine0, c.priority);
    state.SetEnabled(kLine0, true);
    state.SetPending(kLine0, true);
    EXPECT_EQ(state.ToTake(c.masks), c.taken ? kLine0 : 0) << +c.priority;
  }
}

TEST_F(ExceptionStateTest, FirstPendingIsLowestPriorityThenLowestNumber) {
  state.SetPriority(exc::kSysTick, 0x40);
  state.SetPriority(kLine0, 0x40);
  state.SetPriority(kLine1, 0x20);
  state.SetEnabled(kLine0, true);
  state.SetPending(exc::kSysTick, true);
  state.SetPending(kLine0, true);
  EXPECT_EQ(state.HighestPending(), exc::kSysTick);
  state.SetPending(kLine1, true);  // not enabled: not a candidate
  EXPECT_EQ(state.HighestPending(), exc::kSysTick);
  state.SetEnabled(kLine1, true);
  EXPECT_EQ(state.HighestPending(), kLine1);
}

TEST_F(ExceptionStateTest, ALevelLineStaysPendingWhileAsserted) {
  state.SetEnabled(kLine0, true);
  state.SetLine(0, true);
  EXPECT_TRUE(state.Pending(kLine0));
  state.SetPending(kLine0, false);  // a clear while the line is still up does not hold
  EXPECT_TRUE(state.Pending(kLine0));
  state.Activate(kLine0);
  EXPECT_FALSE(state.Pending(kLine0));
  state.Deactivate(kLine0);  // returned with the request still up: pending again
  EXPECT_TRUE(state.Pending(kLine0));
  state.Activate(kLine0);
  state.SetLine(0, false);
  state.Deactivate(kLine0);
  EXPECT_FALSE(state.Pending(kLine0));
}

TEST_F(ExceptionStateTest, FixedPrioritiesAndAlwaysEnabledExceptionsIgnoreWrites) {
  state.SetPriority(exc::kHardFault, 0x80);
  EXPECT_EQ(state.Priority(exc::kHardFault), exc::kHardFaultPriority);
  state.SetEnabled(exc::kSysTick, false);
  EXPECT_TRUE(state.Enabled(exc::kSysTick));
  EXPECT_FALSE(state.Enabled(exc::kUsageFault));  // until SHCSR enables it
  state.SetPriority(exc::kSysTick, 0xFF);
  EXPECT_EQ(state.Priority(exc::kSysTick), 0xF0);  // 4 implemented bits
}

// ----- the system control space on the bus

class ScsTest : public ::testing::Test {
 protected:
  ScsTest() {
    bus.Attach(systick::kBase, systick::kSize, "SysTick", tick);
    bus.Attach(nvic::kBase, nvic::kSize, "NVIC", nvic);
    bus.Attach(scb::kBase, scb::kSize, "SCB", scb);
    bus.Attach(stir::kAddress, 4, "STIR", stir);
    bus.Attach(fp::kBase, fp::kSize, "FP", fp);
  }
  uint32_t Read(uint32_t address, unsigned size = 4) {
    uint32_t value = 0;
    EXPECT_EQ(bus.Read(address, size, value), Access::kOk) << std::hex << address;
    return value;
  }
  void Write(uint32_t address, uint32_t value, unsigned size = 4) {
    EXPECT_EQ(bus.Write(address, size, value), Access::kOk) << std::hex << address;
  }

  ExceptionState state;
  uint64_t cycle = 0;
  Nvic nvic{state};
  SoftwareTrigger stir{state};
  Scb scb{state, [] { return 0U; }, 0x08000000};
  FpContext fp;
  SysTick tick{state, [this] { return cycle; }, nullptr};
  Bus bus;
};

TEST_F(ScsTest, NvicBitArraysSetClearAndReadBack) {
  Write(0xE000E100, 0x3);         // ISER0: lines 0, 1
  Write(0xE000E108, 0xFFFFFFFF);  // ISER2: lines 64..70 exist, the rest read as zero
  EXPECT_EQ(Read(0xE000E100), 0x3U);
  EXPECT_EQ(Read(0xE000E188), 0x7FU);  // read through ICER2 too
  Write(0xE000E180, 0x1);              // ICER0
  EXPECT_FALSE(state.Enabled(exc::kFirstIrq));
  EXPECT_TRUE(state.Enabled(exc::kFirstIrq + 1));
  Write(0xE000E204, 1U << 14);  // ISPR1: line 46
  EXPECT_TRUE(state.Pending(exc::kFirstIrq + 46));
  EXPECT_EQ(Read(0xE000E284), 1U << 14);
  Write(0xE000E284, 1U << 14);  // ICPR1
  EXPECT_FALSE(state.Pending(exc::kFirstIrq + 46));
  EXPECT_EQ(Read(0xE000E10C), 0U);  // ISER3: no lines there
}

TEST_F(ScsTest, PrioritiesByByteAndByWordKeepTheImplementedBits) {
  Write(0xE000E42E, 0xFF, 1);  // line 46
  EXPECT_EQ(state.Priority(exc::kFirstIrq + 46), 0xF0);
  Write(0xE000E444, 0x00405A80);  // lines 68..71: 71 does not exist
  EXPECT_EQ(Read(0xE000E444), 0x00405080U);
  EXPECT_EQ(Read(0xE000E446, 1), 0x40U);
  Write(0xE000ED20, 0xF0000000);  // SHPR3: SysTick in the top byte
  EXPECT_EQ(state.Priority(exc::kSysTick), 0xF0);
  Write(0xE000ED1F, 0x80, 1);  // SHPR2 byte 3: SVCall
  EXPECT_EQ(state.Priority(exc::kSvCall), 0x80);
  EXPECT_EQ(Read(0xE000ED1C), 0x80000000U);
}

TEST_F(ScsTest, AccessesNoRegisterAnswersAreRefused) {
  constexpr test::AccessCase kCases[] = {
      {0xE000E100, 1, false, 0, Access::kNoRegister},           // ISER by byte
      {0xE000E140, 4, false, 0, Access::kNoRegister},           // gap after ISER15
      {0xE000E300, 4, true, 1, Access::kNoRegister},            // IABR is read-only
      {0xE000E380, 4, true, 1, Access::kNotModelled},           // ITNS: no Non-secure state
      {0xE000ED08, 1, true, 0, Access::kNoRegister},            // VTOR by byte
      {0xE000ED10, 1, true, 0, Access::kNoRegister},            // SCR by byte
      {0xE000ED0C, 4, true, 0x05FA0004, Access::kNotModelled},  // SYSRESETREQ
      {0xE000ED14, 4, true, 1U << 3, Access::kNotModelled},     // UNALIGN_TRP
      {0xE000ED04, 4, true, (1U << 26) | (1U << 25), Access::kNotModelled},
      {0xE000E010, 4, true, 0x3, Access::kNotModelled},         // SysTick on the reference clock
      {0xE000E01C, 4, true, 0, Access::kNoRegister},            // CALIB is read-only
      {0xE000EF00, 4, false, 0, Access::kNoRegister},           // STIR is write-only
      {0xE000EF34, 4, true, 0x40000004, Access::kNotModelled},  // FPCCR without ASPEN
      {0xE000EF34, 4, true, 0xD0000004, Access::kNotModelled},  // FPCCR.CLRONRET
      {0xE000EF3C, 4, true, 1U << 25, Access::kNotModelled},    // FPDSCR.DN
  };
  test::ExpectAccesses(bus, kCases);
}

TEST_F(ScsTest, ScrKeepsItsBitsStirPendsALineAndFpccrResetsToLazyStacking) {
  Write(0xE000ED10, 0xFFFFFFFF);
  EXPECT_EQ(Read(0xE000ED10), 0x1EU);  // SLEEPONEXIT, SLEEPDEEP, SLEEPDEEPS, SEVONPEND
  EXPECT_EQ(scb.Scr(), 0x1EU);
  Write(0xE000EF00, 5);
  EXPECT_TRUE(state.Pending(exc::kFirstIrq + 5));
  Write(0xE000EF00, 300);                    // no such line: ignored
  EXPECT_EQ(Read(0xE000EF34), 0xC0000004U);  // ASPEN, LSPEN, S
  EXPECT_EQ(Read(0xE000EF38), 0U);
  Write(0xE000EF34, 0x80000004);  // LSPEN off: eager stacking
  EXPECT_FALSE(fp.LazyStacking());
  Write(0xE000EF38, 0x20000107);
  EXPECT_EQ(Read(0xE000EF38), 0x20000100U);
  scb.Reset();
  fp.Reset();
  EXPECT_EQ(Read(0xE000ED10), 0U);
  EXPECT_TRUE(fp.LazyStacking());
}

TEST_F(ScsTest, AircrNeedsItsKeyAndReadsBackTheOtherOne) {
  Write(0xE000ED0C, 0x00000300);  // no key: ignored
  EXPECT_EQ(state.PriorityGrouping(), 0U);
  Write(0xE000ED0C, 0x05FA0300);
  EXPECT_EQ(state.PriorityGrouping(), 3U);
  EXPECT_EQ(Read(0xE000ED0C), 0xFA050300U);
}

TEST_F(ScsTest, ScbRegistersHoldWhatTheFirmwareSets) {
  EXPECT_EQ(Read(0xE000ED00), 0x410FD214U);  // CPUID
  EXPECT_EQ(Read(0xE000ED08), 0x08000000U);  // VTOR at reset: the boot address
  Write(0xE000ED08, 0x2000017F);
  EXPECT_EQ(scb.Vtor(), 0x20000100U);
  Write(0xE000ED88, 0xFFFFFFFF);
  EXPECT_EQ(Read(0xE000ED88), 0x00F00000U);  // CP10 and CP11 only
  EXPECT_TRUE(scb.FpuFullAccess());
  Write(0xE000ED24, 1U << 18);  // SHCSR.USGFAULTENA
  EXPECT_TRUE(state.Enabled(exc::kUsageFault));
  EXPECT_EQ(Read(0xE000ED14), 0x200U);  // CCR: STKALIGN
  Write(0xE000ED04, 1U << 28);          // ICSR.PENDSVSET
  EXPECT_TRUE(state.Pending(exc::kPendSv));
  EXPECT_EQ(Read(0xE000ED04) & 0x1FF000U, 14U << 12);  // VECTPENDING
}

TEST_F(ScsTest, SysTickCountsReloadPlusOneCyclesAndFlagsEachZero) {
  Write(0xE000E014, 999);  // RELOAD
  Write(0xE000E018, 0);    // clears the counter
  cycle = 100;
  Write(0xE000E010, 0x7);  // enable, interrupt, core clock
  EXPECT_EQ(tick.NextInterruptCycle(), 100U + 1000U);
  cycle = 101;
  EXPECT_EQ(Read(0xE000E018), 999U);  // reloaded one cycle after the clear
  cycle = 600;
  EXPECT_EQ(Read(0xE000E018), 500U);
  EXPECT_EQ(Read(0xE000E010) & (1U << 16), 0U);
  cycle = 1100;
  tick.OnInterruptCycle();
  EXPECT_TRUE(state.Pending(exc::kSysTick));
  EXPECT_EQ(tick.NextInterruptCycle(), 2100U);
  cycle = 1150;
  EXPECT_EQ(Read(0xE000E010) & (1U << 16), 1U << 16);  // COUNTFLAG, cleared by the read
  EXPECT_EQ(Read(0xE000E010) & (1U << 16), 0U);
  // A new RELOAD waits for the next reload.
  Write(0xE000E014, 99);
  EXPECT_EQ(tick.NextInterruptCycle(), 2100U);
  cycle = 2100;
  tick.OnInterruptCycle();
  EXPECT_EQ(tick.NextInterruptCycle(), 2200U);
  // Disabled, the counter stands still.
  cycle = 2150;
  Write(0xE000E010, 0x4);
  cycle = 5000;
  EXPECT_EQ(Read(0xE000E018), 50U);
  EXPECT_EQ(tick.NextInterruptCycle(), kNever);
}

TEST_F(ScsTest, RegisterListIsSortedAndNamed) {
  Write(0xE000E014, 15999);
  const std::vector<RegisterValue> regs = bus.Registers();
  ASSERT_FALSE(regs.empty());
  EXPECT_TRUE(std::is_sorted(regs.begin(), regs.end(),
                             [](const auto& a, const auto& b) { return a.address < b.address; }));
  const auto rvr = std::find_if(regs.begin(), regs.end(),
                                [](const RegisterValue& r) { return r.name == "SysTick.RVR"; });
  ASSERT_NE(rvr, regs.end());
  EXPECT_EQ(rvr->address, 0xE000E014U);
  EXPECT_EQ(rvr->value, 15999U);
}

TEST(Bus, OverlappingModelsAreRefused) {
  struct Null : Peripheral {
    Access Read(uint32_t, unsigned, uint32_t&) override { return Access::kOk; }
    Access Write(uint32_t, unsigned, uint32_t) override { return Access::kOk; }
  } a, b;
  Bus bus;
  bus.Attach(0x40013800, 0x400, "USART1", a);
  EXPECT_THROW(bus.Attach(0x40013BFC, 0x10, "B", b), std::invalid_argument);
  EXPECT_THROW(bus.Attach(0x40013000, 0x801, "B", b), std::invalid_argument);
  EXPECT_THROW(bus.Attach(0x40000000, 0, "B", b), std::invalid_argument);
  bus.Attach(0x40013C00, 0x400, "B", b);
  EXPECT_EQ(bus.Find(0x40013BFF)->name, "USART1");
  EXPECT_EQ(bus.Find(0x40013C00)->name, "B");
  EXPECT_EQ(bus.Find(0x400137FF), nullptr);
}

// ----- exception frame

TEST(ExceptionFrame, FramesStartEightByteAlignedAndMarkThePadding) {
  struct Case {
    uint32_t sp;
    bool fp;
    uint32_t address;
    bool realigned;
  };
  constexpr Case kCases[] = {
      {0x20000400, false, 0x200003E0, false},
      {0x200003FC, false, 0x200003D8, true},
      {0x20000400, true, 0x20000398, false},
      {0x200003FC, true, 0x20000390, true},
  };
  for (const Case& c : kCases) {
    const FramePlacement p = PlaceFrame(c.sp, c.fp);
    EXPECT_EQ(p.address, c.address) << std::hex << c.sp;
    EXPECT_EQ(p.realigned, c.realigned);
    EXPECT_EQ(StackAfterPop(p.address, c.fp, p.realigned), c.sp);
  }
}

TEST(ExceptionFrame, EncodingAndDecodingRoundTrip) {
  FrameContext c;
  c.r0 = 1;
  c.r3 = 4;
  c.r12 = 12;
  c.lr = 0x08000101;
  c.return_address = 0x08000200;
  c.xpsr = 0x61000000;
  c.fp = true;
  c.s[0] = 0x3F800000;
  c.s[15] = 0x40000000;
  c.fpscr = 0x03000000;
  const FrameImage words = EncodeFrame(c, true);
  EXPECT_EQ(words[6], 0x08000200U);
  EXPECT_EQ(words[7], 0x61000200U);  // bit 9: padded
  EXPECT_EQ(words[8], 0x3F800000U);
  EXPECT_EQ(words[24], 0x03000000U);
  bool realigned = false;
  const FrameContext back = DecodeFrame(words, true, realigned);
  EXPECT_TRUE(realigned);
  EXPECT_EQ(back.xpsr, c.xpsr);
  EXPECT_EQ(back.s, c.s);
  EXPECT_EQ(back.fpscr, c.fpscr);
  EXPECT_EQ(back.lr, c.lr);
}

TEST(ExceptionFrame, ExcReturnValues) {
  EXPECT_EQ(EncodeExcReturn(true, false), 0xFFFFFFF9U);
  EXPECT_EQ(EncodeExcReturn(false, false), 0xFFFFFFF1U);
  EXPECT_EQ(EncodeExcReturn(true, true), 0xFFFFFFE9U);
  EXPECT_EQ(EncodeExcReturn(false, true), 0xFFFFFFE1U);
  const ExcReturn psp = DecodeExcReturn(0xFFFFFFFD);
  EXPECT_TRUE(psp.valid);
  EXPECT_TRUE(psp.process_stack);
  EXPECT_FALSE(DecodeExcReturn(0xFFFFFFB8).valid);  // Non-secure: not this core's state
  EXPECT_FALSE(DecodeExcReturn(0xFFFFFFF8).valid);
  const ExcReturn fp = DecodeExcReturn(0xFFFFFFE9);
  EXPECT_TRUE(fp.valid && fp.fp && fp.to_thread && !fp.process_stack);
}

// ----- image loader

TEST(ElfImage, FilesThatAreNoArmImageAreRefusedByName) {
  const std::string text = ::testing::TempDir() + "not_an_elf.txt";
  std::ofstream(text) << "hello\n";
  for (const std::string& path : {text, std::string("/nonexistent/image.elf")}) {
    try {
      (void)ElfImage::Load(path);
      ADD_FAILURE() << path << " loaded";
    } catch (const ImageError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  std::remove(text.c_str());
}

}  // namespace
}  // namespace emu
