// The chip's peripheral models on a bus of their own, with a timeline, interrupt lines and wires
// that record what the models do: register sequences go in, register values and wire events come
// out.
#ifndef EMU_TEST_CHIP_FIXTURE_H
#define EMU_TEST_CHIP_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peripherals.h"
#include "program_fixture.h"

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

// Addresses as the register documentation gives them, written out here rather than taken from
// the register description the models use.
namespace addr {
constexpr uint32_t kRcc = 0x46020C00;
constexpr uint32_t kRccCr = kRcc + 0x000;
constexpr uint32_t kRccCfgr1 = kRcc + 0x01C;
constexpr uint32_t kRccCfgr2 = kRcc + 0x020;
constexpr uint32_t kRccPll1Cfgr = kRcc + 0x028;
constexpr uint32_t kRccPll1Divr = kRcc + 0x034;
constexpr uint32_t kRccAhb2Enr = kRcc + 0x08C;
constexpr uint32_t kRccAhb4Enr = kRcc + 0x094;
constexpr uint32_t kRccApb2Enr = kRcc + 0x0A4;
constexpr uint32_t kRccApb7Enr = kRcc + 0x0A8;
constexpr uint32_t kRccCcipr1 = kRcc + 0x0E0;
constexpr uint32_t kRccBdcr1 = kRcc + 0x0F0;
constexpr uint32_t kRccCfgr4 = kRcc + 0x200;
constexpr uint32_t kPwrVosr = 0x4602080C;
constexpr uint32_t kPwrDbpcr = 0x46020828;
constexpr uint32_t kFlashAcr = 0x40022000;
constexpr uint32_t kGpioA = 0x42020000;
constexpr uint32_t kGpioB = 0x42020400;
constexpr uint32_t kModer = 0x00;
constexpr uint32_t kOtyper = 0x04;
constexpr uint32_t kIdr = 0x10;
constexpr uint32_t kOdr = 0x14;
constexpr uint32_t kBsrr = 0x18;
constexpr uint32_t kAfrl = 0x20;
constexpr uint32_t kAfrh = 0x24;
constexpr uint32_t kBrrGpio = 0x28;
constexpr uint32_t kUsart1 = 0x40013800;
constexpr uint32_t kLpuart1 = 0x46002400;
constexpr uint32_t kCr1 = 0x00;
constexpr uint32_t kCr3 = 0x08;
constexpr uint32_t kBrr = 0x0C;
constexpr uint32_t kRqr = 0x18;
constexpr uint32_t kIsr = 0x1C;
constexpr uint32_t kIcr = 0x20;
constexpr uint32_t kRdr = 0x24;
constexpr uint32_t kTdr = 0x28;
constexpr uint32_t kRtc = 0x46007800;
constexpr uint32_t kRtcIcsr = kRtc + 0x0C;
constexpr uint32_t kRtcPrer = kRtc + 0x10;
constexpr uint32_t kRtcWutr = kRtc + 0x14;
constexpr uint32_t kRtcCr = kRtc + 0x18;
constexpr uint32_t kRtcWpr = kRtc + 0x24;
constexpr uint32_t kRtcSr = kRtc + 0x50;
constexpr uint32_t kRtcScr = kRtc + 0x5C;
constexpr uint32_t kIcacheCr = 0x40030400;
constexpr uint32_t kIcacheSr = 0x40030404;
constexpr uint32_t kHsem = 0x420C1C00;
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

  // The firmware's clock plan at register level: range 1, the crystal, PLL1 from it (M 2, N 8,
  // R 2: 64 MHz), AHB5 divided by 2, the switch.
  void ClockAt64MHz();
  // Bus clocks of the GPIO ports and USART1 on; PB12 and PA8 in alternate function 7.
  void Usart1Wired();
  void Usart1Enabled(uint32_t brr, uint32_t cr1);

  FakeTimeline time;
  ExceptionState irqs;
  WireLog wires;
  InjectedFaults faults;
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

inline void ChipTest::ClockAt64MHz() {
  Write(addr::kRccAhb4Enr, 1U << 2);  // PWREN
  Write(addr::kPwrVosr, 1U << 16);    // VOS: range 1
  ASSERT_TRUE(WaitFor(addr::kPwrVosr, 1U << 15, 1U << 15));
  Set(addr::kRccCr, 1U << 16);  // HSEON
  ASSERT_TRUE(WaitFor(addr::kRccCr, 1U << 17, 1U << 17));
  // PLL1: source HSE (3), input range 8-16 MHz (3), M - 1 = 1, P, Q and R outputs on.
  Write(addr::kRccPll1Cfgr, 3U | (3U << 2) | (1U << 8) | (7U << 16));
  Write(addr::kRccPll1Divr, 7U | (1U << 9) | (1U << 16) | (1U << 24));  // N 8, P, Q, R 2
  Set(addr::kRccCr, 1U << 24);                                          // PLL1ON
  ASSERT_TRUE(WaitFor(addr::kRccCr, 1U << 25, 1U << 25));
  Write(addr::kRccCfgr4, 4);  // HPRE5: divided by 2
  Write(addr::kRccCfgr1, 3);  // SW: PLL1 R
  ASSERT_TRUE(WaitFor(addr::kRccCfgr1, 0xC, 0xC));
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
