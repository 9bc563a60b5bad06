// The chip's peripheral models on a bus of their own, with a timeline, interrupt lines and wires
// that record what the models do: register sequences go in, register values and wire events come
// out.
#ifndef EMU_TEST_CHIP_FIXTURE_H
#define EMU_TEST_CHIP_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Emulator/wba52/peripherals.h"
#include "tests/Emulator/program_fixture.h"

namespace emu::test {

struct PinEvent {
  Pin pin;
  bool level;
  Nanos t;
};

struct CharEvent {
  UartId uart;
  SerialChar c;
};

class WireLog : public Wires {
 public:
  void OnPinLevel(Pin pin, bool level, Nanos t) override { pins.push_back({pin, level, t}); }
  void OnSerialChar(UartId uart, const SerialChar& c) override { chars.push_back({uart, c}); }

  std::vector<PinEvent> pins;
  std::vector<CharEvent> chars;
};

// The registers the tests drive, by the register description's names.
namespace addr {
namespace r = wba52::rcc;
namespace u = wba52::usart;
namespace g = wba52::gpio;
namespace t = wba52::rtc;
constexpr uint32_t kRcc = r::kBase;
constexpr uint32_t kRccCr = r::kBase + r::kCr;
constexpr uint32_t kRccCfgr1 = r::kBase + r::kCfgr1;
constexpr uint32_t kRccCfgr2 = r::kBase + r::kCfgr2;
constexpr uint32_t kRccPll1Cfgr = r::kBase + r::kPll1Cfgr;
constexpr uint32_t kRccPll1Divr = r::kBase + r::kPll1Divr;
constexpr uint32_t kRccAhb2Enr = r::kBase + r::kAhb2Enr;
constexpr uint32_t kRccAhb4Enr = r::kBase + r::kAhb4Enr;
constexpr uint32_t kRccApb2Enr = r::kBase + r::kApb2Enr;
constexpr uint32_t kRccApb7Enr = r::kBase + r::kApb7Enr;
constexpr uint32_t kRccCcipr1 = r::kBase + r::kCcipr1;
constexpr uint32_t kRccBdcr1 = r::kBase + r::kBdcr1;
constexpr uint32_t kRccCfgr4 = r::kBase + r::kCfgr4;
constexpr uint32_t kPwrVosr = wba52::pwr::kBase + wba52::pwr::kVosr;
constexpr uint32_t kPwrDbpcr = wba52::pwr::kBase + wba52::pwr::kDbpcr;
constexpr uint32_t kFlashAcr = wba52::flash::kBase + wba52::flash::kAcr;
constexpr uint32_t kGpioA = g::kPortA;
constexpr uint32_t kGpioB = g::kPortB;
using g::kAfrh, g::kAfrl, g::kBsrr, g::kIdr, g::kModer, g::kOdr, g::kOtyper;
constexpr uint32_t kBrrGpio = g::kBrr;
constexpr uint32_t kUsart1 = u::kUsart1;
constexpr uint32_t kLpuart1 = u::kLpuart1;
using u::kBrr, u::kCr1, u::kCr3, u::kIcr, u::kIsr, u::kRdr, u::kRqr, u::kTdr;
constexpr uint32_t kRtcIcsr = t::kBase + t::kIcsr;
constexpr uint32_t kRtcPrer = t::kBase + t::kPrer;
constexpr uint32_t kRtcWutr = t::kBase + t::kWutr;
constexpr uint32_t kRtcCr = t::kBase + t::kCr;
constexpr uint32_t kRtcWpr = t::kBase + t::kWpr;
constexpr uint32_t kRtcSr = t::kBase + t::kSr;
constexpr uint32_t kRtcScr = t::kBase + t::kScr;
constexpr uint32_t kIcacheCr = wba52::icache::kBase + wba52::icache::kCr;
constexpr uint32_t kIcacheSr = wba52::icache::kBase + wba52::icache::kSr;
constexpr uint32_t kHsem = wba52::hsem::kBase;
}  // namespace addr

class ChipTest : public ::testing::Test {
 protected:
  ChipTest() { chip.AttachTo(bus); }

  uint32_t Read(uint32_t address) {
    uint32_t value = 0;
    EXPECT_EQ(bus.Read(address, 4, value), Access::kOk) << std::hex << address;
    return value;
  }
  void Write(uint32_t address, uint32_t value) {
    EXPECT_EQ(bus.Write(address, 4, value), Access::kOk) << std::hex << address;
  }
  void Set(uint32_t address, uint32_t bits) { Write(address, Read(address) | bits); }
  void Clear(uint32_t address, uint32_t bits) { Write(address, Read(address) & ~bits); }
  void Wait(Nanos t) { time.AdvanceTo(time.Now() + t); }
  // Waits until (register & mask) == expect or `limit` passes; false on the time-out.
  bool WaitFor(uint32_t address, uint32_t mask, uint32_t expect, Nanos limit = kMillisecond * 10);

  // PLL1 from the crystal: source HSE (3), input range 8-16 MHz (3), M - 1 = 1, the R output
  // on (P and Q unused: off, their dividers 0); N - 1 = 7, R 2: 64 MHz.
  static constexpr uint32_t kPll1Cfgr = 3U | (3U << 2) | (1U << 8) | (1U << 18);
  static constexpr uint32_t kPll1Divr = 7U | (1U << 24);

  // The firmware's clock plan at register level: range 1, the crystal, PLL1, AHB5 divided by 2,
  // the switch. False as soon as a ready flag does not come.
  bool ClockPlan();
  void ClockAt64MHz() { ASSERT_TRUE(ClockPlan()); }
  // Bus clocks of the GPIO ports and USART1 on; PB12 and PA8 in alternate function 7.
  void Usart1Wired();
  void Usart1Enabled(uint32_t brr, uint32_t cr1);

  FakeTimeline time;
  ExceptionState irqs;
  WireLog wires;
  InjectedFailures faults;
  std::vector<std::string> violations;
  uint32_t core_hz = 16000000;
  ModelContext context{time,
                       irqs,
                       wires,
                       faults,
                       [this](uint32_t hz) { core_hz = hz; },
                       [this](const std::string& what) { violations.push_back(what); }};
  Peripherals chip{context};
  Bus bus;
};

inline bool ChipTest::WaitFor(uint32_t address, uint32_t mask, uint32_t expect, Nanos limit) {
  const Nanos end = time.Now() + limit;
  while ((Read(address) & mask) != expect) {
    if (time.Now() >= end) {
      return false;
    }
    Wait(kMicrosecond);
  }
  return true;
}

inline bool ChipTest::ClockPlan() {
  Write(addr::kRccAhb4Enr, 1U << 2);  // PWREN
  Write(addr::kPwrVosr, 1U << 16);    // VOS: range 1
  if (!WaitFor(addr::kPwrVosr, 1U << 15, 1U << 15)) {
    return false;
  }
  Set(addr::kRccCr, 1U << 16);  // HSEON
  if (!WaitFor(addr::kRccCr, 1U << 17, 1U << 17)) {
    return false;
  }
  Write(addr::kRccPll1Cfgr, kPll1Cfgr);
  Write(addr::kRccPll1Divr, kPll1Divr);
  Set(addr::kRccCr, 1U << 24);  // PLL1ON
  if (!WaitFor(addr::kRccCr, 1U << 25, 1U << 25)) {
    return false;
  }
  Write(addr::kRccCfgr4, 4);  // HPRE5: divided by 2
  Write(addr::kRccCfgr1, 3);  // SW: PLL1 R
  return WaitFor(addr::kRccCfgr1, 0xC, 0xC);
}

inline void ChipTest::Usart1Wired() {
  Set(addr::kRccAhb2Enr, 0x3);       // GPIOA, GPIOB
  Set(addr::kRccApb2Enr, 1U << 14);  // USART1EN
  // PB12 and PA8: alternate function mode (2) and function 7.
  Write(addr::kGpioB + addr::kModer,
        (Read(addr::kGpioB + addr::kModer) & ~(3U << 24)) | (2U << 24));
  Write(addr::kGpioB + addr::kAfrh, 7U << 16);
  Write(addr::kGpioA + addr::kModer,
        (Read(addr::kGpioA + addr::kModer) & ~(3U << 16)) | (2U << 16));
  Write(addr::kGpioA + addr::kAfrh, 7U << 0);
}

inline void ChipTest::Usart1Enabled(uint32_t brr, uint32_t cr1) {
  Write(addr::kUsart1 + addr::kBrr, brr);
  Write(addr::kUsart1 + addr::kCr1, cr1);
}

}  // namespace emu::test

#endif  // EMU_TEST_CHIP_FIXTURE_H
