// The chip's peripheral models through the bus: register sequences as the firmware writes them,
// the register values and the wire events they give, and the checks that end a run when the
// firmware breaks a rule of the chip.
#include <gmock/gmock.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "Emulator/wba52/register_dump.h"
#include "Emulator/wba52/serial_frame.h"
#include "tests/Emulator/access_cases.h"
#include "tests/Emulator/chip_fixture.h"

namespace emu {
namespace {

using test::ChipTest;
using ::testing::HasSubstr;
namespace addr = test::addr;

constexpr uint32_t kCr1Ue = 1U << 0;
constexpr uint32_t kCr1Re = 1U << 2;
constexpr uint32_t kCr1Te = 1U << 3;
constexpr uint32_t kCr1RxneIe = 1U << 5;
constexpr uint32_t kCr1FifoEn = 1U << 29;
constexpr uint32_t kIsrFe = 1U << 1;
constexpr uint32_t kIsrOre = 1U << 3;
constexpr uint32_t kIsrRxne = 1U << 5;
constexpr uint32_t kIsrTc = 1U << 6;
constexpr uint32_t kIsrTxe = 1U << 7;
constexpr uint32_t kIsrTeack = 1U << 21;
constexpr uint32_t kIsrReack = 1U << 22;
constexpr int kUsart1Irq = 46;

// ----- RCC and PWR

TEST_F(ChipTest, ReadyFlagsFollowTheirEnablesAfterTheirStartUpTimes) {
  struct Case {
    const char* what;
    uint32_t enable_address;
    uint32_t enable_bit;
    uint32_t ready_address;
    uint32_t ready_bit;
    Nanos delay;
  };
  const Case kCases[] = {
      {"HSE", addr::kRccCr, 1U << 16, addr::kRccCr, 1U << 17, Rcc::kHseStartup},
      {"LSI", addr::kRccBdcr1, 1U << 26, addr::kRccBdcr1, 1U << 27, Rcc::kLsiStartup},
      {"VOS", addr::kPwrVosr, 1U << 16, addr::kPwrVosr, 1U << 15, Pwr::kVosSettle},
  };
  Write(addr::kRccAhb4Enr, 1U << 2);  // PWR's bus clock
  Write(addr::kPwrDbpcr, 1);          // backup domain writable, for BDCR1
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Set(c.enable_address, c.enable_bit);
    EXPECT_EQ(Read(c.ready_address) & c.ready_bit, 0U);
    Wait(c.delay - 1);
    EXPECT_EQ(Read(c.ready_address) & c.ready_bit, 0U);
    Wait(1);
    EXPECT_EQ(Read(c.ready_address) & c.ready_bit, c.ready_bit);
  }
  // The reset state: HSI16 on and ready, the system on it, range 2 ready, one wait state.
  EXPECT_EQ(Read(addr::kRccCr) & 0x500U, 0x500U);
  EXPECT_EQ(Read(addr::kFlashAcr), 1U);
  EXPECT_TRUE(violations.empty()) << violations.front();
}

TEST_F(ChipTest, VosRdyDroppedLateStillReadsTheOldRangeUntilItDrops) {
  constexpr Nanos kDrop = 3 * kMicrosecond;
  chip.pwr().SetReadyDropDelay(kDrop);
  Write(addr::kRccAhb4Enr, 1U << 2);           // PWR's bus clock
  for (const uint32_t vos : {1U << 16, 0U}) {  // to range 1 and back
    SCOPED_TRACE(vos);
    Write(addr::kPwrVosr, vos);
    EXPECT_EQ(Read(addr::kPwrVosr), vos | (1U << 15));  // still the old range's flag
    Wait(kDrop);
    EXPECT_EQ(Read(addr::kPwrVosr), vos);
    EXPECT_FALSE(chip.pwr().Range1Ready());
    Wait(Pwr::kVosSettle - kDrop);
    EXPECT_EQ(Read(addr::kPwrVosr), vos | (1U << 15));
    EXPECT_EQ(chip.pwr().Range1Ready(), vos != 0);
  }
  // Writing the range in force again changes nothing.
  Write(addr::kPwrVosr, 0);
  EXPECT_EQ(Read(addr::kPwrVosr), 1U << 15);
}

TEST_F(ChipTest, TheFirmwaresClockPlanRunsTheCoreAt64MHz) {
  ClockAt64MHz();
  EXPECT_EQ(core_hz, 64000000U);
  EXPECT_EQ(chip.rcc().HclkHz(), 64000000U);
  EXPECT_EQ(chip.rcc().Hclk5Hz(), 32000000U);
  EXPECT_EQ(chip.rcc().Pclk2Hz(), 64000000U);
  EXPECT_EQ(Read(addr::kRccCfgr1), 0xFU);  // SW and SWS: PLL1 R
  EXPECT_TRUE(violations.empty()) << violations.front();
  // PLL1 locks only after the crystal runs: from HSEON, the crystal's start-up and the lock.
  EXPECT_GE(time.Now(), Rcc::kHseStartup + Rcc::kPllLock + Rcc::kSwitchTime);
}

TEST_F(ChipTest, InjectedFaultsKeepTheirReadyFlagClear) {
  struct Case {
    FailPoint fault;
    uint32_t address;
    uint32_t ready;
  };
  const Case kCases[] = {
      {FailPoint::kVoltageScalingNeverReady, addr::kPwrVosr, 1U << 15},
      {FailPoint::kHseNeverReady, addr::kRccCr, 1U << 17},
      {FailPoint::kPll1NeverLocks, addr::kRccCr, 1U << 25},
      {FailPoint::kClockSwitchStuck, addr::kRccCfgr1, 0xC},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(FailPoints()[static_cast<size_t>(c.fault)].name));
    chip.Reset();
    faults = InjectedFailures{};
    faults.Add(c.fault);
    EXPECT_FALSE(ClockPlan());
    EXPECT_NE(Read(c.address) & c.ready, c.ready);
    EXPECT_EQ(chip.rcc().HclkHz(), 16000000U);
  }
}

TEST_F(ChipTest, RulesTheFirmwareBreaksEndTheRun) {
  struct Case {
    const char* what;
    bool range1;
    uint32_t latency;
    uint32_t pll_cfgr;
    uint32_t pll_divr;
    std::vector<std::pair<uint32_t, uint32_t>> then;  // once PLL1 is on
    const char* message;
  };
  const Case kCases[] = {
      {"PLL1RGE 4-8 MHz for a 16 MHz input",
       false,
       1,
       kPll1Cfgr & ~(3U << 2),
       kPll1Divr,
       {},
       "PLL1RGE 0"},
      {"VCO at 1024 MHz", false, 1, kPll1Cfgr, 63U | (1U << 24), {}, "VCO"},
      {"PLL1 reconfigured while on",
       false,
       1,
       kPll1Cfgr,
       kPll1Divr,
       {{addr::kRccPll1Divr, kPll1Divr}},
       "while PLL1 is on"},
      {"64 MHz in range 2",
       false,
       1,
       kPll1Cfgr,
       kPll1Divr,
       {{addr::kRccCfgr4, 4}, {addr::kRccCfgr1, 3}},
       "range 2"},
      {"64 MHz with no wait state",
       true,
       0,
       kPll1Cfgr,
       kPll1Divr,
       {{addr::kRccCfgr4, 4}, {addr::kRccCfgr1, 3}},
       "wait states"},
      {"AHB5 at 64 MHz", true, 1, kPll1Cfgr, kPll1Divr, {{addr::kRccCfgr1, 3}}, "AHB5"},
      {"reserved SW", true, 1, kPll1Cfgr, kPll1Divr, {{addr::kRccCfgr1, 1}}, "reserved"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    chip.Reset();
    violations.clear();
    Write(addr::kRccAhb4Enr, 1U << 2);
    Write(addr::kPwrVosr, c.range1 ? 1U << 16 : 0U);
    Wait(Pwr::kVosSettle);  // 16 MHz with no wait state needs range 1 too
    Write(addr::kFlashAcr, c.latency);
    Write(addr::kRccCr, (1U << 16) | 0x100);  // HSEON, HSION
    Wait(Rcc::kHseStartup);
    Write(addr::kRccPll1Cfgr, c.pll_cfgr);
    Write(addr::kRccPll1Divr, c.pll_divr);
    Write(addr::kRccCr, (1U << 24) | (1U << 16) | 0x100);
    for (const auto& [address, value] : c.then) {
      Wait(Rcc::kPllLock);
      Write(address, value);
    }
    Wait(Rcc::kSwitchTime);
    ASSERT_EQ(violations.size(), 1U);
    EXPECT_THAT(violations[0], HasSubstr(c.message));
  }
}

TEST_F(ChipTest, TheBackupDomainTakesWritesOnlyWithDbpAndRtcselOnlyOnce) {
  Write(addr::kRccAhb4Enr, 1U << 2);
  Write(addr::kRccBdcr1, (1U << 26) | (2U << 8));  // LSI1ON, RTCSEL LSI: lost without DBP
  EXPECT_EQ(Read(addr::kRccBdcr1), 0U);
  Write(addr::kPwrDbpcr, 1);
  Write(addr::kRccBdcr1, (1U << 26) | (2U << 8));
  Write(addr::kRccBdcr1, (1U << 26) | (3U << 8));  // another source: only a domain reset could
  EXPECT_EQ(Read(addr::kRccBdcr1) & (3U << 8), 2U << 8);
  EXPECT_EQ(chip.rcc().RtcClockHz(), 0U);  // LSI not ready yet
  Wait(Rcc::kLsiStartup);
  EXPECT_EQ(chip.rcc().RtcClockHz(), 32000U);
}

TEST_F(ChipTest, APeripheralWithItsBusClockOffEndsTheRun) {
  uint32_t value = 0;
  EXPECT_EQ(bus.Read(addr::kGpioB + addr::kModer, 4, value), Access::kNotModelled);
  ASSERT_EQ(violations.size(), 1U);
  EXPECT_THAT(violations[0], HasSubstr("GPIOB"));
  EXPECT_THAT(violations[0], HasSubstr("AHB2ENR.GPIOBEN"));
  Set(addr::kRccAhb2Enr, 1U << 1);
  EXPECT_EQ(Read(addr::kGpioB + addr::kModer), 0xFFFFFEBFU);  // the reset value
}

TEST_F(ChipTest, AccessesTheModelsDoNotHaveAreRefused) {
  Set(addr::kRccAhb2Enr, 0x3 | (1U << 20));  // GPIOA, GPIOB, HSEM
  Set(addr::kRccApb2Enr, 1U << 14);
  const test::AccessCase kCases[] = {
      {addr::kRcc + 0x004, 4, false, 0, Access::kNoRegister},      // not a modelled register
      {addr::kRccCr, 1, false, 0, Access::kNotModelled},           // by byte
      {addr::kRccCr, 4, true, 1U << 19, Access::kNotModelled},     // HSECSSON
      {addr::kRccCfgr2, 4, true, 1U << 16, Access::kNotModelled},  // a bus clock stop
      {addr::kUsart1 + 0x10, 4, false, 0, Access::kNoRegister},    // GTPR
      {addr::kUsart1 + addr::kCr1, 4, true, 1U << 7, Access::kNotModelled},  // TXEIE
      {addr::kUsart1 + 0x04, 4, true, 2U << 12, Access::kNotModelled},       // two stop bits
      {addr::kGpioA + 0x1C, 4, true, 0, Access::kNoRegister},                // LCKR
      {addr::kFlashAcr, 4, true, 1U << 11, Access::kNotModelled},            // low-power read
      {addr::kIcacheCr, 4, true, 1U << 16, Access::kNotModelled},            // hit monitor
      {addr::kHsem + 0x000, 4, false, 0, Access::kNoRegister},               // a semaphore
  };
  test::ExpectAccesses(bus, kCases);
  EXPECT_TRUE(violations.empty());
}

// ----- GPIO

TEST_F(ChipTest, APinMovesItsWireOnlyAsAnOutput) {
  Set(addr::kRccAhb2Enr, 1U << 1);
  const uint32_t port = addr::kGpioB;
  struct Step {
    uint32_t offset;
    uint32_t value;
    std::vector<std::pair<uint8_t, bool>> edges;  // pin, level
  };
  const Step kSteps[] = {
      {addr::kBsrr, 1U << 4, {}},                          // analog at reset: no edge
      {addr::kModer, 0xFFFFFCFF, {}},                      // PB4 input: still none
      {addr::kModer, 0xFFFFFDFF, {{4, true}}},             // PB4 output: ODR 1 drives
      {addr::kBsrr, (1U << 4) | (1U << 20), {}},           // set wins over reset
      {addr::kBrrGpio, 1U << 4, {{4, false}}},             // BRR resets
      {addr::kBsrr, (1U << 7) | (1U << 4), {{4, true}}},   // PB7 not an output
      {addr::kOtyper, 1U << 4, {{4, false}}},              // open drain at 1: released
      {addr::kOtyper, 0, {{4, true}}},                     //
      {addr::kModer, 0xFFFFFFFF, {{4, false}}},            // back to analog: released
      {addr::kModer, 0xFFFF7DFF, {{4, true}, {7, true}}},  // PB4 and PB7 outputs
      {addr::kOdr, 0, {{4, false}, {7, false}}},           // ODR directly
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(::testing::Message()
                 << std::hex << "offset 0x" << s.offset << " value 0x" << s.value);
    wires.pins.clear();
    Write(port + s.offset, s.value);
    Wait(kMicrosecond);
    ASSERT_EQ(wires.pins.size(), s.edges.size());
    for (size_t i = 0; i < s.edges.size(); ++i) {
      EXPECT_EQ(wires.pins[i].pin, (Pin{1, s.edges[i].first}));
      EXPECT_EQ(wires.pins[i].level, s.edges[i].second);
      EXPECT_EQ(wires.pins[i].t, time.Now() - kMicrosecond);
    }
  }
  EXPECT_EQ(Read(port + addr::kIdr), 0U);
  Write(port + addr::kBsrr, 1U << 7);
  EXPECT_EQ(Read(port + addr::kIdr), 1U << 7);
  EXPECT_EQ(Read(port + addr::kOdr), 1U << 7);
}

// ----- USART1 and LPUART1

TEST_F(ChipTest, BitTimeComesFromTheDivisorAndTheKernelClock) {
  struct Case {
    const char* what;
    UartId uart;
    uint32_t brr;
    uint32_t baud;
    Nanos frame;
  };
  const Case kCases[] = {
      {"0x22B at 64 MHz", UartId::kUsart1, 0x22B, 115315, 86719},  // 10 x 555 / 64 MHz
      {"0x22C at 64 MHz", UartId::kUsart1, 0x22C, 115108, 86875},
      {"the divisor for 16 MHz at 64 MHz", UartId::kUsart1, 0x8B, 460432, 21719},
      {"LPUART1 0x22B8E at 64 MHz", UartId::kLpuart1, 0x22B8E, 115200, 86805},
  };
  ClockAt64MHz();
  Usart1Wired();
  Set(addr::kRccApb7Enr, 1U << 6);  // LPUART1EN
  // PB11 and PA10: alternate function 8.
  Write(addr::kGpioB + addr::kModer,
        (Read(addr::kGpioB + addr::kModer) & ~(3U << 22)) | (2U << 22));
  Write(addr::kGpioB + addr::kAfrh, Read(addr::kGpioB + addr::kAfrh) | (8U << 12));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const uint32_t base = c.uart == UartId::kUsart1 ? addr::kUsart1 : addr::kLpuart1;
    Write(base + addr::kCr1, 0);
    Write(base + addr::kBrr, c.brr);
    Write(base + addr::kCr1, kCr1Te | kCr1Ue);
    const Nanos enabled = time.Now();
    wires.chars.clear();
    Write(base + addr::kTdr, 'A');
    ASSERT_TRUE(WaitFor(base + addr::kIsr, kIsrTxe, kIsrTxe));  // A in the shift register
    Write(base + addr::kTdr, 'T');
    ASSERT_TRUE(WaitFor(base + addr::kIsr, kIsrTc, kIsrTc));
    ASSERT_EQ(wires.chars.size(), 2U);
    const SerialChar& first = wires.chars[0].c;
    EXPECT_EQ(wires.chars[0].uart, c.uart);
    EXPECT_EQ(first.value, 'A');
    EXPECT_EQ(first.baud, c.baud);
    EXPECT_EQ(first.start, enabled + c.frame);  // after the idle frame that TE sends
    EXPECT_EQ(first.end - first.start, c.frame);
    EXPECT_EQ(wires.chars[1].c.start, first.end);  // back to back
    EXPECT_EQ(wires.chars[1].c.value, 'T');
  }
  EXPECT_TRUE(violations.empty()) << violations.front();
  // What the modem's receiver at 115200 baud makes of them.
  EXPECT_TRUE(RatesMatch(115315, 115200));
  EXPECT_FALSE(RatesMatch(460432, 115200));
  EXPECT_TRUE(ReceiveAt('A', 460432, 115200).framing_error);
}

TEST_F(ChipTest, AUartSendsNothingUnlessEnabledClockedAndWired) {
  struct Case {
    const char* what;
    uint32_t ccipr1;   // USART1SEL
    uint32_t cr1;      // written before TDR
    uint32_t pb12_af;  // PB12's alternate function
    bool tc;           // the port has nothing left to send
    bool on_wire;
  };
  const Case kCases[] = {
      {"all set up", 0, kCr1Te | kCr1Ue, 7, true, true},
      {"kernel clock LSE, which does not run", 3, kCr1Te | kCr1Ue, 7, false, false},
      {"kernel clock HSI16, switched off", 2, kCr1Te | kCr1Ue, 7, false, false},
      {"transmitter off", 0, kCr1Ue, 7, false, false},
      {"port disabled: TDR ignored", 0, kCr1Te, 7, true, false},
      {"PB12 in another alternate function", 0, kCr1Te | kCr1Ue, 8, true, false},
  };
  ClockAt64MHz();
  Clear(addr::kRccCr, 1U << 8);  // HSI16 off: the system runs on PLL1
  Usart1Wired();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Write(addr::kUsart1 + addr::kCr1, 0);
    Write(addr::kRccCcipr1, c.ccipr1);
    Write(addr::kGpioB + addr::kAfrh, c.pb12_af << 16);
    Usart1Enabled(0x22C, c.cr1);
    wires.chars.clear();
    Write(addr::kUsart1 + addr::kTdr, 'X');
    Wait(kMillisecond);
    EXPECT_EQ((Read(addr::kUsart1 + addr::kIsr) & kIsrTc) != 0, c.tc);
    EXPECT_EQ(wires.chars.size(), c.on_wire ? 1U : 0U);
  }
  // The bus clock off: the port cannot even be reached.
  Clear(addr::kRccApb2Enr, 1U << 14);
  uint32_t value = 0;
  EXPECT_EQ(bus.Write(addr::kUsart1 + addr::kTdr, 4, value), Access::kNotModelled);
  EXPECT_THAT(violations.back(), HasSubstr("APB2ENR.USART1EN"));
}

TEST_F(ChipTest, EnableAcknowledgesNeedAKernelClockAndNoInjectedFault) {
  ClockAt64MHz();
  Usart1Wired();
  Usart1Enabled(0x22C, kCr1Te | kCr1Re | kCr1Ue);
  EXPECT_EQ(Read(addr::kUsart1 + addr::kIsr) & (kIsrTeack | kIsrReack), kIsrTeack | kIsrReack);
  Write(addr::kRccCcipr1, 3);  // LSE: none
  EXPECT_EQ(Read(addr::kUsart1 + addr::kIsr) & (kIsrTeack | kIsrReack), 0U);
  Write(addr::kRccCcipr1, 0);
  faults.Add(FailPoint::kUartNeverAcknowledges);
  EXPECT_EQ(Read(addr::kUsart1 + addr::kIsr) & (kIsrTeack | kIsrReack), 0U);
}

TEST_F(ChipTest, ASecondUnreadCharacterIsAnOverrunAndRaisesTheReceiveInterrupt) {
  ClockAt64MHz();
  Usart1Wired();
  Usart1Enabled(0x22C, kCr1Re | kCr1Ue);
  irqs.SetEnabled(exc::kFirstIrq + kUsart1Irq, true);
  chip.Receive(UartId::kUsart1, 'O', 115200);
  EXPECT_EQ(Read(addr::kUsart1 + addr::kIsr) & (kIsrRxne | kIsrOre), kIsrRxne);
  EXPECT_FALSE(irqs.LineAsserted(kUsart1Irq));  // RXNEIE is off
  Write(addr::kUsart1 + addr::kCr1, kCr1RxneIe | kCr1Re | kCr1Ue);
  EXPECT_TRUE(irqs.LineAsserted(kUsart1Irq));
  EXPECT_TRUE(irqs.Pending(exc::kFirstIrq + kUsart1Irq));
  chip.Receive(UartId::kUsart1, 'K', 115200);
  EXPECT_EQ(Read(addr::kUsart1 + addr::kIsr) & (kIsrRxne | kIsrOre), kIsrRxne | kIsrOre);
  EXPECT_EQ(Read(addr::kUsart1 + addr::kRdr), static_cast<uint32_t>('O'));  // K was lost
  EXPECT_EQ(Read(addr::kUsart1 + addr::kIsr) & (kIsrRxne | kIsrOre), kIsrOre);
  EXPECT_TRUE(irqs.LineAsserted(kUsart1Irq));  // the overrun keeps it up
  Write(addr::kUsart1 + addr::kIcr, kIsrOre);
  EXPECT_FALSE(irqs.LineAsserted(kUsart1Irq));
  EXPECT_EQ(chip.usart(UartId::kUsart1).Overruns(), 1U);
}

// Every character lost counts, also while ORE is still set, and clearing the flag or disabling
// the port does not forget them; only a power-on reset does.
TEST_F(ChipTest, EachCharacterLostToAnOverrunIsCountedUntilPowerOn) {
  ClockAt64MHz();
  Usart1Wired();
  Usart1Enabled(0x22C, kCr1Re | kCr1Ue);
  const UsartModel& usart = chip.usart(UartId::kUsart1);
  for (const char c : std::string("ABC")) {
    chip.Receive(UartId::kUsart1, static_cast<uint8_t>(c), 115200);
  }
  EXPECT_EQ(usart.Overruns(), 2U);  // B and C found A unread
  EXPECT_EQ(Read(addr::kUsart1 + addr::kRdr), static_cast<uint32_t>('A'));
  chip.Receive(UartId::kUsart1, 'D', 115200);  // the register is free again: taken
  EXPECT_EQ(usart.Overruns(), 2U);
  Write(addr::kUsart1 + addr::kIcr, kIsrOre);
  Write(addr::kUsart1 + addr::kCr1, 0);
  Usart1Enabled(0x22C, kCr1Re | kCr1Ue);
  EXPECT_EQ(usart.Overruns(), 2U);
  chip.Reset();
  EXPECT_EQ(usart.Overruns(), 0U);
}

TEST_F(ChipTest, TheReceiverTakesOnlyWhatReachesItAtItsRate) {
  struct Case {
    const char* what;
    uint32_t cr1;
    uint32_t pa8_mode;
    uint32_t baud;
    bool taken;
    bool garbled;
  };
  const Case kCases[] = {
      {"115200 baud", kCr1Re | kCr1Ue, 2, 115200, true, false},
      {"2 % off", kCr1Re | kCr1Ue, 2, 117500, true, false},
      {"4 x the rate", kCr1Re | kCr1Ue, 2, 460800, true, true},
      {"receiver off", kCr1Te | kCr1Ue, 2, 115200, false, false},
      {"PA8 an input", kCr1Re | kCr1Ue, 0, 115200, false, false},
  };
  ClockAt64MHz();
  Usart1Wired();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Write(addr::kGpioA + addr::kModer,
          (Read(addr::kGpioA + addr::kModer) & ~(3U << 16)) | (c.pa8_mode << 16));
    Write(addr::kUsart1 + addr::kCr1, 0);
    Usart1Enabled(0x22C, c.cr1);
    chip.Receive(UartId::kUsart1, 0x55, c.baud);
    const uint32_t isr = Read(addr::kUsart1 + addr::kIsr);
    EXPECT_EQ((isr & kIsrRxne) != 0, c.taken);
    if (c.taken) {
      EXPECT_EQ((isr & kIsrFe) != 0, c.garbled);
      EXPECT_EQ(Read(addr::kUsart1 + addr::kRdr) == 0x55, !c.garbled);
    }
  }
}

TEST_F(ChipTest, FifoModeHoldsEightCharactersEachWay) {
  ClockAt64MHz();
  Usart1Wired();
  Usart1Enabled(0x22C, kCr1FifoEn | kCr1Re | kCr1Te | kCr1Ue);
  for (int i = 0; i < 8; ++i) {
    chip.Receive(UartId::kUsart1, static_cast<uint8_t>('0' + i), 115200);
  }
  EXPECT_EQ(Read(addr::kUsart1 + addr::kIsr) & kIsrOre, 0U);
  chip.Receive(UartId::kUsart1, '8', 115200);
  EXPECT_EQ(Read(addr::kUsart1 + addr::kIsr) & kIsrOre, kIsrOre);
  EXPECT_EQ(Read(addr::kUsart1 + addr::kRdr), static_cast<uint32_t>('0'));
  Write(addr::kUsart1 + addr::kRqr, 1U << 3);  // RXFRQ empties the FIFO
  EXPECT_EQ(Read(addr::kUsart1 + addr::kIsr) & kIsrRxne, 0U);
  // TXFNF stays set until eight characters wait (one more is on the wire by then).
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Read(addr::kUsart1 + addr::kIsr) & kIsrTxe, kIsrTxe) << i;
    Write(addr::kUsart1 + addr::kTdr, 'a');
  }
  EXPECT_EQ(Read(addr::kUsart1 + addr::kIsr) & kIsrTxe, 0U);
  // FIFOEN does not change while the port is enabled.
  Write(addr::kUsart1 + addr::kCr1, kCr1Re | kCr1Te | kCr1Ue);
  EXPECT_EQ(Read(addr::kUsart1 + addr::kCr1) & kCr1FifoEn, kCr1FifoEn);
  ASSERT_TRUE(WaitFor(addr::kUsart1 + addr::kIsr, kIsrTc, kIsrTc));
  EXPECT_EQ(wires.chars.size(), 8U);
}

TEST_F(ChipTest, ADivisorBelowTheMinimumEndsTheRunWhenThePortIsEnabled) {
  Usart1Wired();
  Usart1Enabled(0xF, kCr1Te | kCr1Ue);
  ASSERT_EQ(violations.size(), 1U);
  EXPECT_THAT(violations[0], HasSubstr("USART1 enabled with BRR 0x0000000f"));
}

// ----- RTC

TEST_F(ChipTest, RtcHandshakesRunOnTheLsiAndNeedTheKeysAndTheBackupDomain) {
  Write(addr::kRccAhb4Enr, 1U << 2);
  Write(addr::kPwrDbpcr, 1);
  Write(addr::kRccBdcr1, (1U << 26) | (2U << 8));  // LSI, selected for the RTC
  Set(addr::kRccApb7Enr, 1U << 21);                // RTCAPBEN
  Wait(Rcc::kLsiStartup);
  EXPECT_EQ(Read(addr::kRtcIcsr), 0x07U);  // the reset value, WUTWF among it

  Set(addr::kRtcIcsr, 1U << 7);  // INIT without the keys: lost
  EXPECT_EQ(Read(addr::kRtcIcsr) & (1U << 7), 0U);
  Write(addr::kRtcWpr, 0xCA);
  Write(addr::kRtcWpr, 0x53);
  Write(addr::kRtcPrer, 0x007F00FE);  // outside initialisation mode: lost
  Set(addr::kRtcIcsr, 1U << 7);
  const Nanos two_lsi_periods = 62500;
  Wait(two_lsi_periods - 1);
  EXPECT_EQ(Read(addr::kRtcIcsr) & (1U << 6), 0U);
  Wait(1);
  EXPECT_EQ(Read(addr::kRtcIcsr) & (1U << 6), 1U << 6);  // INITF
  EXPECT_EQ(Read(addr::kRtcPrer), 0x007F00FFU);
  Write(addr::kRtcPrer, 0x000000FF);
  Write(addr::kRtcPrer, 0x007F00FF);
  Clear(addr::kRtcIcsr, 1U << 7);
  EXPECT_EQ(Read(addr::kRtcIcsr) & (1U << 5), 0U);
  Wait(two_lsi_periods);
  EXPECT_EQ(Read(addr::kRtcIcsr) & (1U << 5), 1U << 5);  // RSF

  // The wake-up timer as the firmware runs it: WUT 0 on RTC clock / 16, a flag every 0.5 ms.
  Write(addr::kRtcWutr, 0);
  Write(addr::kRtcCr, 1U << 10);                    // WUTE, WUCKSEL 0
  EXPECT_EQ(Read(addr::kRtcIcsr) & (1U << 2), 0U);  // WUTWF clear while it runs
  Wait(500 * kMicrosecond - 1);
  EXPECT_EQ(Read(addr::kRtcSr), 0U);
  Wait(1);
  EXPECT_EQ(Read(addr::kRtcSr), 1U << 2);  // WUTF
  Write(addr::kRtcScr, 1U << 2);
  EXPECT_EQ(Read(addr::kRtcSr), 0U);
  Wait(500 * kMicrosecond);
  EXPECT_EQ(Read(addr::kRtcSr), 1U << 2);
  Write(addr::kRtcWpr, 0xFF);
  Write(addr::kRtcCr, 0);  // locked again: lost
  EXPECT_EQ(Read(addr::kRtcCr), 1U << 10);
  EXPECT_TRUE(violations.empty()) << violations.front();
}

TEST_F(ChipTest, WithoutAnRtcClockOrWithAFaultTheHandshakesNeverComplete) {
  struct Case {
    const char* what;
    uint32_t bdcr1;
    std::optional<FailPoint> fault;
    bool initf, rsf, wutwf;
  };
  const Case kCases[] = {
      {"all there", (1U << 26) | (2U << 8), std::nullopt, true, true, true},
      {"no RTC clock selected", 1U << 26, std::nullopt, false, false, true},
      {"LSI never ready", (1U << 26) | (2U << 8), FailPoint::kLsiNeverReady, false, false, true},
      {"INITF never", (1U << 26) | (2U << 8), FailPoint::kRtcNeverInitialises, false, true, true},
      {"RSF never", (1U << 26) | (2U << 8), FailPoint::kRtcNeverSynchronises, true, false, true},
      {"WUTWF never", (1U << 26) | (2U << 8), FailPoint::kRtcWakeUpNeverWritable, true, true,
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    chip.Reset();
    faults = InjectedFailures{};
    if (c.fault) {
      faults.Add(*c.fault);
    }
    Write(addr::kRccAhb4Enr, 1U << 2);
    Write(addr::kPwrDbpcr, 1);
    Write(addr::kRccBdcr1, c.bdcr1);
    Set(addr::kRccApb7Enr, 1U << 21);
    Wait(Rcc::kLsiStartup);
    Write(addr::kRtcWpr, 0xCA);
    Write(addr::kRtcWpr, 0x53);
    Set(addr::kRtcIcsr, 1U << 7);
    EXPECT_EQ(WaitFor(addr::kRtcIcsr, 1U << 6, 1U << 6), c.initf);
    Clear(addr::kRtcIcsr, 1U << 7);
    EXPECT_EQ(WaitFor(addr::kRtcIcsr, 1U << 5, 1U << 5), c.rsf);
    EXPECT_EQ((Read(addr::kRtcIcsr) & (1U << 2)) != 0, c.wutwf);
  }
}

// ----- ICACHE, HSEM

TEST_F(ChipTest, TheCacheInvalidatesItselfOutOfResetAndKeepsItsWaysWhileEnabled) {
  EXPECT_EQ(Read(addr::kIcacheSr), 1U);  // BUSYF
  Wait(IcacheModel::kInvalidation);
  EXPECT_EQ(Read(addr::kIcacheSr), 2U);  // BSYENDF
  EXPECT_EQ(Read(addr::kIcacheCr), 4U);  // two-way
  Write(addr::kIcacheCr, 0);             // direct-mapped
  Write(addr::kIcacheCr, 1);             // enabled
  Write(addr::kIcacheCr, 1U | 4U);       // WAYSEL while enabled: kept
  EXPECT_EQ(Read(addr::kIcacheCr), 1U);
  faults.Add(FailPoint::kIcacheBusy);
  Write(addr::kIcacheCr, 1U | 2U);  // CACHEINV
  Wait(kSecond);
  EXPECT_EQ(Read(addr::kIcacheSr), 1U);
}

TEST_F(ChipTest, HsemInterruptRegistersAnswerAsTheHandlerExpects) {
  Set(addr::kRccAhb2Enr, 1U << 20);  // HSEMEN
  Write(addr::kHsem + 0x100, 0xFFFFFFFF);
  EXPECT_EQ(Read(addr::kHsem + 0x100), 0xFFFFU);  // 16 semaphores
  EXPECT_EQ(Read(addr::kHsem + 0x10C), 0U);       // nothing freed
  Write(addr::kHsem + 0x104, 0xFFFF);
  EXPECT_FALSE(irqs.LineAsserted(68));
}

// ----- the register dump, the fail points, the receiver's tolerance

// Each register's reset value is declared once, in its model's rows; the registers a model works
// out from its state must read the same, at power-on and after a reset that follows a run.
TEST_F(ChipTest, EveryRegisterReadsItsDeclaredResetValue) {
  const auto expect_reset_values = [this] {
    const std::vector<RegisterValue> declared = bus.ResetValues();
    EXPECT_GE(declared.size(), 60U) << "every model of the chip declares its registers";
    const std::vector<RegisterValue> now = bus.Registers();
    for (const RegisterValue& d : declared) {
      const auto it = std::find_if(now.begin(), now.end(),
                                   [&](const RegisterValue& r) { return r.address == d.address; });
      ASSERT_NE(it, now.end()) << d.name;
      EXPECT_EQ(*it, d) << std::hex << d.name << " reads 0x" << it->value << ", declared 0x"
                        << d.value;
    }
  };
  expect_reset_values();
  ClockAt64MHz();
  Usart1Wired();
  Usart1Enabled(0x22C, kCr1RxneIe | kCr1Te | kCr1Re | kCr1Ue);
  Write(addr::kIcacheCr, 1);
  EXPECT_NE(Read(addr::kRccCfgr1), 0U) << "the run moved the registers away from reset";
  chip.Reset();
  expect_reset_values();
}

TEST_F(ChipTest, TheRegisterDumpListsEveryModelledRegisterByAddress) {
  ClockAt64MHz();
  Usart1Wired();
  Usart1Enabled(0x22C, kCr1RxneIe | kCr1Te | kCr1Re | kCr1Ue);
  std::ostringstream out;
  WriteRegisterDump(bus, out);
  const std::string dump = out.str();
  EXPECT_THAT(dump, HasSubstr("0x40013800 0x0000002d USART1.CR1\n"));
  EXPECT_THAT(dump, HasSubstr("0x4001380c 0x0000022c USART1.BRR\n"));
  EXPECT_THAT(dump, HasSubstr("0x46020c1c 0x0000000f RCC.CFGR1\n"));
  const std::vector<RegisterValue> regs = bus.Registers();
  EXPECT_TRUE(std::is_sorted(regs.begin(), regs.end(),
                             [](const auto& a, const auto& b) { return a.address < b.address; }));
  EXPECT_TRUE(std::adjacent_find(regs.begin(), regs.end(), [](const auto& a, const auto& b) {
                return a.address == b.address;
              }) == regs.end());
}

TEST(FailPoints, EveryPointHasAUniqueNameThatFindsIt) {
  std::set<std::string_view> names;
  for (const FailPointInfo& info : FailPoints()) {
    EXPECT_TRUE(names.insert(info.name).second) << info.name;
    EXPECT_EQ(FindFailPoint(info.name), info.point);
    EXPECT_FALSE(info.what.empty());
  }
  EXPECT_EQ(names.size(), kFailPointCount);
  EXPECT_EQ(FindFailPoint("hse"), std::nullopt);
}

TEST(SerialFrame, AReceiverToleratesAboutThreePercent) {
  struct Case {
    uint32_t sender;
    uint32_t receiver;
    bool match;
  };
  constexpr Case kCases[] = {{115200, 115200, true}, {118600, 115200, true},
                             {111800, 115200, true}, {119000, 115200, false},
                             {57600, 115200, false}, {0, 115200, false}};
  for (const Case& c : kCases) {
    EXPECT_EQ(RatesMatch(c.sender, c.receiver), c.match) << c.sender;
  }
  // 0x0F sent at twice the rate. Sender bits: 0 start, 1-4 ones, 5-8 zeros, 9 stop, then idle.
  const Received r = ReceiveAt(0x0F, 230400, 115200);
  EXPECT_TRUE(r.framing_error);
  // Receiver bit k samples sender bit 2k + 3 (3, 5, 7, 9, 11, ...): 1, 0, 0, 1, 1, 1, 1, 1.
  EXPECT_EQ(r.value, 0xF9);
}

}  // namespace
}  // namespace emu
