// The flashable image itself through start-up on the peripheral models, up to its first console
// character, and the register state it leaves against values worked out from the register
// documentation and the clock, serial-port and interrupt plan of the firmware (not from the
// register description the models and the vendor layer share). Skipped without a target build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "tests/Emulator/chip_fixture.h"

namespace emu {
namespace {

using test::WireLog;

std::string ImagePath() {
  const char* path = std::getenv("LTE_FW_ELF");
  return path != nullptr ? path : LTE_FW_ELF_DEFAULT;
}

struct Expected {
  const char* reg;
  uint32_t mask;
  uint32_t value;
  const char* why;
};

// Two bits a pin in MODER, four in AFRH (pins 8-15).
constexpr uint32_t Mode(uint32_t pin, uint32_t mode) { return mode << (2 * pin); }
constexpr uint32_t ModeMask(uint32_t pin) { return 3U << (2 * pin); }
constexpr uint32_t AfHigh(uint32_t pin, uint32_t af) { return af << (4 * (pin - 8)); }
constexpr uint32_t AfHighMask(uint32_t pin) { return 0xFU << (4 * (pin - 8)); }
constexpr uint32_t kOutput = 1;
constexpr uint32_t kAlternate = 2;

const Expected kAfterStartUp[] = {
    // Clock tree: HSE 32 MHz / M 2 = 16 MHz into PLL1 (input range 8-16 MHz: PLL1RGE 3), x N 8 =
    // 128 MHz VCO, / R 2 = 64 MHz; the fields hold value - 1; only the R output, the system
    // clock, enabled: the unused P and Q outputs off and their dividers 0.
    {"RCC.PLL1CFGR", 0xFFFFFFFF, 0x0004010F, "PLL1SRC HSE 3, PLL1RGE 3, PLL1M 1, R enabled"},
    {"RCC.PLL1DIVR", 0xFFFFFFFF, 0x01000007, "PLL1N 7, PLL1P 0, PLL1Q 0, PLL1R 1"},
    {"RCC.PLL1FRACR", 0xFFFFFFFF, 0, "integer mode"},
    {"RCC.CR", 0x03130000, 0x03030000, "HSEON, HSERDY, PLL1ON, PLL1RDY; HSEPRE clear"},
    {"RCC.CFGR1", 0xF, 0xF, "SW and SWS: PLL1 R"},
    {"RCC.CFGR2", 0x777, 0, "HPRE, PPRE1, PPRE2 undivided"},
    {"RCC.CFGR3", 0x70, 0, "PPRE7 undivided"},
    {"RCC.CFGR4", 0x7, 4, "HPRE5 100: HCLK5 = SYSCLK / 2 = 32 MHz"},
    {"RCC.CCIPR1", 0x3, 0, "USART1SEL PCLK2"},
    {"RCC.CCIPR3", 0x3, 0, "LPUART1SEL PCLK7"},
    {"RCC.BDCR1", 0x0C000300, 0x0C000200, "LSI1ON, LSI1RDY, RTCSEL LSI"},
    {"FLASH.ACR", 0x10F, 0x101, "one wait state, prefetch on"},
    {"PWR.VOSR", 0x18000, 0x18000, "VOS range 1, VOSRDY"},
    // Serial ports: 115200 baud from 64 MHz, the divisor rounded to the nearest (64e6 / 115200 =
    // 555.6; 256 x 64e6 / 115200 = 142222.2), 8N1, FIFO off, transmit and receive.
    {"USART1.BRR", 0xFFFF, 0x22C, "USARTDIV 556"},
    {"USART1.CR1", 0xFFFFFFFF, 0x2D, "UE, RE, TE, RXNEIE"},
    {"USART1.CR2", 0xFFFFFFFF, 0, "1 stop bit"},
    {"USART1.CR3", 0xFFFFFFFF, 0, "no flow control, FIFO thresholds 1/8"},
    {"LPUART1.BRR", 0xFFFFF, 0x22B8E, "LPUARTDIV 142222"},
    {"LPUART1.CR1", 0xFFFFFFFF, 0xD, "UE, RE, TE; no receive interrupt"},
    // Pins: the serial pins in their alternate functions, the modem lines and the LED outputs.
    {"GPIOB.MODER", ModeMask(11) | ModeMask(12), Mode(11, kAlternate) | Mode(12, kAlternate),
     "PB11 (LPUART1 TX), PB12 (USART1 TX): alternate function"},
    {"GPIOB.AFRH", AfHighMask(11) | AfHighMask(12), AfHigh(11, 8) | AfHigh(12, 7),
     "PB11 AF8, PB12 AF7"},
    {"GPIOA.MODER", ModeMask(8) | ModeMask(10), Mode(8, kAlternate) | Mode(10, kAlternate),
     "PA8 (USART1 RX), PA10 (LPUART1 RX): alternate function"},
    {"GPIOA.AFRH", AfHighMask(8) | AfHighMask(10), AfHigh(8, 7) | AfHigh(10, 8),
     "PA8 AF7, PA10 AF8"},
    {"GPIOB.MODER", ModeMask(0) | ModeMask(4) | ModeMask(7) | ModeMask(15),
     Mode(0, kOutput) | Mode(4, kOutput) | Mode(7, kOutput) | Mode(15, kOutput),
     "PB0, PB4, PB7, PB15: outputs"},
    {"GPIOB.OTYPER", 0x8091, 0, "push-pull"},
    {"GPIOB.ODR", 0x8091, 0x0010, "PB4 (modem enable) high when the first line is printed"},
    // Interrupts: four bits of pre-emption priority; USART1 (46) and HSEM (68) at 0 and enabled,
    // SysTick at 15; SysTick reloaded for 1 ms at 64 MHz from the core clock.
    {"SCB.AIRCR", 0x700, 0x300, "PRIGROUP 3: all four bits pre-emption priority"},
    {"NVIC.IPR11", 0x00FF0000, 0, "USART1 priority 0"},
    {"NVIC.IPR17", 0xFF, 0, "HSEM priority 0"},
    {"NVIC.ISER1", 1U << 14, 1U << 14, "USART1 enabled"},
    {"NVIC.ISER2", 1U << 4, 1U << 4, "HSEM enabled"},
    {"SCB.SHPR3", 0xFF000000, 0xF0000000, "SysTick priority 15"},
    {"SysTick.RVR", 0xFFFFFF, 63999, "64 MHz / 1 kHz - 1"},
    {"SysTick.CSR", 0x7, 0x7, "enabled, interrupt, processor clock"},
    {"SCB.VTOR", 0xFFFFFFFF, 0x08000000, "vector table at the start of flash"},
    {"SCB.CPACR", 0x00F00000, 0x00F00000, "CP10 and CP11 full access"},
    // RTC: prescalers 127 and 255, wake-up timer on RTC clock / 16 with WUT 0, no interrupt.
    {"RTC.PRER", 0x007F7FFF, 0x007F00FF, "PREDIV_A 127, PREDIV_S 255"},
    {"RTC.WUTR", 0xFFFF, 0, "WUT 0"},
    {"RTC.CR", 0xFFFFFFFF, 0x40000400, "WUTE, WUCKSEL 0, TAMPALRM_TYPE"},
    {"ICACHE.CR", 0x5, 0x1, "enabled, direct-mapped"},
};

class ImageStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(ImagePath())) {
      GTEST_SKIP() << "no target image at " << ImagePath() << " (cmake --build --preset target)";
    }
  }
};

// The image on the core with the chip's models around it, the failures injected from power-on.
struct ImageOnChip {
  explicit ImageOnChip(const ElfImage& image, InjectedFailures injected = {})
      : faults(injected), core(image, time), chip(CoreContext(core, time, wires, faults)) {
    chip.AttachTo(core.bus());
  }

  test::FakeTimeline time;
  WireLog wires;
  InjectedFailures faults;
  CortexM33 core;
  Peripherals chip;
};

bool ConsoleStarted(const WireLog& wires) {
  for (const test::CharEvent& e : wires.chars) {
    if (e.uart == UartId::kLpuart1) {
      return true;
    }
  }
  return false;
}

TEST_F(ImageStartUp, RegistersAtTheFirstConsoleCharacterHoldTheDocumentedValues) {
  const ElfImage image = ElfImage::Load(ImagePath());
  ImageOnChip board(image);
  CortexM33& core = board.core;
  const WireLog& wires = board.wires;

  RunResult result{Ending::kTimeLimit, std::nullopt};
  for (Nanos limit = 0; result.ending == Ending::kTimeLimit && !ConsoleStarted(wires) &&
                        limit < 100 * kMillisecond;) {
    limit += 20 * kMicrosecond;
    result = core.Run(limit);
  }
  ASSERT_EQ(result.ending, Ending::kTimeLimit) << (result.fault ? result.fault->message : "");
  ASSERT_TRUE(ConsoleStarted(wires)) << "no console character within 100 ms";
  EXPECT_EQ(core.CoreClockHz(), 64000000U);
  // The stack the linker script places is the one the core watches.
  ASSERT_TRUE(core.Stack().has_value());
  EXPECT_EQ(core.Stack()->top - core.Stack()->base, 1024U);
  EXPECT_GT(core.StackHighWater(), 0U);

  std::multimap<std::string, uint32_t> values;
  for (const RegisterValue& r : core.bus().Registers()) {
    values.emplace(r.name, r.value);
  }
  for (const Expected& e : kAfterStartUp) {
    SCOPED_TRACE(::testing::Message() << e.reg << ": " << e.why);
    ASSERT_EQ(values.count(e.reg), 1U);
    EXPECT_EQ(values.find(e.reg)->second & e.mask, e.value)
        << std::hex << "0x" << values.find(e.reg)->second;
  }
}

uint32_t RegisterNamed(const Bus& bus, const std::string& name) {
  for (const RegisterValue& r : bus.Registers()) {
    if (r.name == name) {
      return r.value;
    }
  }
  ADD_FAILURE() << "no register " << name;
  return 0;
}

// The crystal is switched on right after the voltage range is set: by then range 1 must have
// been reached, whether VOSRDY drops at the write or a few microseconds after it (while it still
// reads as range 2's).
TEST_F(ImageStartUp, TheVoltageRangeIsReachedBeforeStartUpGoesOnHoweverLateVosRdyDrops) {
  const ElfImage image = ElfImage::Load(ImagePath());
  for (const Nanos drop_delay : {Nanos{0}, Nanos{500}, 2 * kMicrosecond, 8 * kMicrosecond}) {
    SCOPED_TRACE(::testing::Message() << "VOSRDY drops " << drop_delay << " ns after the write");
    ImageOnChip board(image);
    CortexM33& core = board.core;
    Peripherals& chip = board.chip;
    chip.pwr().SetReadyDropDelay(drop_delay);
    constexpr uint32_t kHseOn = 1U << 16;
    Nanos limit = 0;
    while ((RegisterNamed(core.bus(), "RCC.CR") & kHseOn) == 0 && limit < kMillisecond) {
      limit += 250;
      const RunResult result = core.Run(limit);
      ASSERT_EQ(result.ending, Ending::kTimeLimit) << (result.fault ? result.fault->message : "");
    }
    ASSERT_LT(limit, kMillisecond) << "the crystal was never switched on";
    EXPECT_TRUE(chip.pwr().Range1Selected());
    EXPECT_TRUE(chip.pwr().Range1Ready()) << "crystal switched on at " << limit << " ns";
  }
}

// The register description asks software to limit HCLK's incremental frequency step: the image
// reaches 64 MHz from the 16 MHz it starts on through HCLK / 2 of the new source, so no step
// raises HCLK by more than 32 MHz (one step of 48 MHz without it).
TEST_F(ImageStartUp, HclkRisesTo64MHzInStepsOfAtMost32MHz) {
  const ElfImage image = ElfImage::Load(ImagePath());
  ImageOnChip board(image);
  Peripherals& chip = board.chip;
  std::vector<uint32_t> hclk{chip.rcc().HclkHz()};
  chip.rcc().OnClockChange([&] {
    if (chip.rcc().HclkHz() != hclk.back()) {
      hclk.push_back(chip.rcc().HclkHz());
    }
  });
  const RunResult result = board.core.Run(10 * kMillisecond);
  ASSERT_EQ(result.ending, Ending::kTimeLimit) << (result.fault ? result.fault->message : "");
  EXPECT_EQ(hclk.front(), 16000000U);
  EXPECT_EQ(hclk.back(), 64000000U);
  for (size_t i = 1; i < hclk.size(); ++i) {
    EXPECT_LE(hclk[i], hclk[i - 1] + 32000000U) << hclk[i - 1] << " Hz to " << hclk[i] << " Hz";
  }
}

TEST_F(ImageStartUp, EachReadinessFaultEndsStartUpInTheFatalStopWithASilentConsole) {
  const ElfImage image = ElfImage::Load(ImagePath());
  for (const FailPointInfo& point : FailPoints()) {
    if (point.point == FailPoint::kIcacheBusy) {
      continue;  // the vendor layer does not wait on BUSYF: the image runs on
    }
    SCOPED_TRACE(std::string(point.name));
    InjectedFailures faults;
    faults.Add(point.point);
    ImageOnChip board(image, faults);
    const RunResult result = board.core.Run(kSecond);
    EXPECT_EQ(result.ending, Ending::kFatal) << (result.fault ? result.fault->message : "");
    EXPECT_FALSE(ConsoleStarted(board.wires));
  }
}

}  // namespace
}  // namespace emu
