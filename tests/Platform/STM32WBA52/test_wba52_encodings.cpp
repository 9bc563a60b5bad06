// The register values the chip's vendor layer works out for itself, against values worked out
// by hand from the register documentation: USART BRR = f / baud rounded (16 samples per bit),
// LPUART BRR = 256 f / baud; PLL1 fields hold their value minus one; the priority byte keeps the
// chip's 4 bits at the top.
#include <gtest/gtest.h>

#include <cstdint>

#include "Platform/STM32WBA52/encodings.h"
#include "Platform/STM32WBA52/regs.h"
#include "stm32wbaxx_hal.h"

namespace {

using namespace wba52;

constexpr uint32_t k64MHz = 64000000;
constexpr uint32_t k16MHz = 16000000;
constexpr uint32_t kLse = 32768;

TEST(Wba52Encodings, UsartDivisors) {
  struct Case {
    uint32_t hz, baud, brr;
  };
  static constexpr Case kCases[] = {
      {k64MHz, 115200, 556},  // 555.56: the modem link at 64 MHz
      {k16MHz, 115200, 139},  // 138.89: the same port on the reset clock
      {k64MHz, 2000000, 32},  // fastest that still fits
      {k64MHz, 4500000, 0},   // 14.2: below the minimum of 16
      {k64MHz, 900, 0},       // 71111: over 0xFFFF
      {k64MHz, 0, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(enc::UsartBrr(c.hz, c.baud), c.brr) << c.hz << " Hz, " << c.baud;
  }
}

TEST(Wba52Encodings, LpuartDivisors) {
  struct Case {
    uint32_t hz, baud, brr;
  };
  static constexpr Case kCases[] = {
      {k64MHz, 115200, 142222},  // 142222.2: the console at 64 MHz (0x22B8E)
      {k16MHz, 115200, 35556},   // 35555.6
      {k64MHz, 15626, 1048509},  // 1048508.9, just below the 20-bit limit
      {k64MHz, 15625, 0},        // exactly 2^20: over 0xFFFFF
      {kLse, 9600, 874},         // 873.8 from the 32.768 kHz crystal
      {kLse, 19200, 0},          // 436.9: below the minimum of 0x300
      {k64MHz, 0, 0},           {k64MHz, 1U << 24, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(enc::LpuartBrr(c.hz, c.baud), c.brr) << c.hz << " Hz, " << c.baud;
  }
}

TEST(Wba52Encodings, PllFieldsOfTheBoardsClockTree) {
  // 32 MHz crystal / 2 = 16 MHz (8-16 MHz range, PLL1RGE 3) x 8 = 128 MHz, / 2 = 64 MHz.
  const enc::PllRequest request{rcc::pll1cfgr::kSrcHse32, HSE_VALUE, 2, 8, 2, 2, 2, 0};
  enc::PllFields f{};
  ASSERT_TRUE(enc::EncodePll(request, &f));
  // SRC 3 | RGE 3 << 2 | (M - 1) << 8 | REN (bit 18): the P and Q outputs (PEN, QEN, bits 16
  // and 17) are unused and stay off.
  EXPECT_EQ(f.cfgr, 0x0004010FU);
  // N - 1 = 7 | (R - 1) << 24; P and Q (bits 9-15, 16-22) 0, as an unused output's divider.
  EXPECT_EQ(f.divr, 0x01000007U);
  EXPECT_EQ(f.fracr, 0U);
  EXPECT_EQ(enc::PllROutputHz(HSE_VALUE, f.cfgr, f.divr, f.fracr), k64MHz);
}

TEST(Wba52Encodings, PllFieldsOtherInputsAndFraction) {
  // HSI16 / 4 = 4 MHz: the 4-8 MHz range (0); x 32 = 128 MHz.
  enc::PllFields f{};
  ASSERT_TRUE(enc::EncodePll({rcc::pll1cfgr::kSrcHsi16, k16MHz, 4, 32, 2, 2, 2, 0}, &f));
  EXPECT_EQ(f.cfgr, 0x00040302U);
  EXPECT_EQ(f.divr, 0x0100001FU);
  EXPECT_EQ(enc::PllROutputHz(k16MHz, f.cfgr, f.divr, f.fracr), k64MHz);
  // A fraction of 4096 / 8192 adds half the input: 16 MHz x 8.5 / 2 = 68 MHz, FRACEN set.
  ASSERT_TRUE(enc::EncodePll({rcc::pll1cfgr::kSrcHse32, HSE_VALUE, 2, 8, 2, 2, 2, 4096}, &f));
  EXPECT_EQ(f.cfgr, 0x0004011FU);
  EXPECT_EQ(f.fracr, 4096U << 3);
  EXPECT_EQ(enc::PllROutputHz(HSE_VALUE, f.cfgr, f.divr, f.fracr), 68000000U);
}

TEST(Wba52Encodings, PllRefusesWhatTheFieldsCannotHold) {
  struct Case {
    const char* what;
    enc::PllRequest request;
  };
  constexpr uint32_t kHse = rcc::pll1cfgr::kSrcHse32;
  static const Case kCases[] = {
      {"M 0", {kHse, HSE_VALUE, 0, 8, 2, 2, 2, 0}},
      {"M 9", {kHse, HSE_VALUE, 9, 8, 2, 2, 2, 0}},
      {"input over 16 MHz", {kHse, HSE_VALUE, 1, 8, 2, 2, 2, 0}},
      {"input under 4 MHz", {rcc::pll1cfgr::kSrcHsi16, k16MHz, 8, 64, 2, 2, 2, 0}},
      {"N 3", {kHse, HSE_VALUE, 2, 3, 2, 2, 2, 0}},
      {"N 513", {kHse, HSE_VALUE, 2, 513, 2, 2, 2, 0}},
      {"odd P", {kHse, HSE_VALUE, 2, 8, 3, 2, 2, 0}},
      {"R 0", {kHse, HSE_VALUE, 2, 8, 2, 2, 0, 0}},
      {"Q 129", {kHse, HSE_VALUE, 2, 8, 2, 129, 2, 0}},
      {"fraction of 14 bits", {kHse, HSE_VALUE, 2, 8, 2, 2, 2, 8192}},
  };
  for (const Case& c : kCases) {
    enc::PllFields f{};
    EXPECT_FALSE(enc::EncodePll(c.request, &f)) << c.what;
  }
}

// The VCO (input after M, times N plus the fraction) must lie in 128..544 MHz.
TEST(Wba52Encodings, PllVcoRange) {
  struct Case {
    const char* what;
    enc::PllRequest request;
    bool accepted;
  };
  constexpr uint32_t kHse = rcc::pll1cfgr::kSrcHse32;
  constexpr uint32_t kHsi = rcc::pll1cfgr::kSrcHsi16;
  static const Case kCases[] = {
      {"16 MHz x 8 = 128 MHz, the bottom", {kHse, HSE_VALUE, 2, 8, 2, 2, 2, 0}, true},
      {"16 MHz x 7 = 112 MHz", {kHse, HSE_VALUE, 2, 7, 2, 2, 2, 0}, false},
      {"4 MHz x 31 = 124 MHz", {kHsi, k16MHz, 4, 31, 2, 2, 2, 0}, false},
      {"16 MHz x 34 = 544 MHz, the top", {kHse, HSE_VALUE, 2, 34, 2, 2, 2, 0}, true},
      {"544 MHz and a fraction", {kHse, HSE_VALUE, 2, 34, 2, 2, 2, 1}, false},
      {"16 MHz x 35 = 560 MHz", {kHse, HSE_VALUE, 2, 35, 2, 2, 2, 0}, false},
      // 4.43 GHz would wrap to 137 MHz in a 32-bit product.
      {"16 MHz x 277", {kHse, HSE_VALUE, 2, 277, 2, 2, 2, 0}, false},
  };
  for (const Case& c : kCases) {
    enc::PllFields f{};
    EXPECT_EQ(enc::EncodePll(c.request, &f), c.accepted) << c.what;
  }
}

TEST(Wba52Encodings, PriorityBytes) {
  struct Case {
    uint32_t group, preempt, sub;
    uint8_t byte;
  };
  static constexpr Case kCases[] = {
      {NVIC_PRIORITYGROUP_4, 15, 0, 0xF0},  // SysTick
      {NVIC_PRIORITYGROUP_4, 0, 0, 0x00},   // USART1, HSEM
      {NVIC_PRIORITYGROUP_4, 5, 3, 0x50},   // no sub-priority bits: 3 is dropped
      {0, 9, 0, 0x90},                      // groups 0-3: all four bits pre-empt
      {5, 3, 1, 0xD0},                      // 2 + 2 bits: 11 01
      {5, 4, 0, 0x00},                      // 4 does not fit 2 bits
      {7, 9, 9, 0x90},                      // all four bits are sub-priority
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(enc::NvicPriorityByte(c.group, c.preempt, c.sub), c.byte)
        << c.group << "/" << c.preempt << "/" << c.sub;
  }
}

TEST(Wba52Encodings, SysTickReloads) {
  EXPECT_EQ(enc::SysTickReload(k16MHz), 15999U);
  EXPECT_EQ(enc::SysTickReload(k64MHz), 63999U);
  EXPECT_EQ(enc::SysTickReload(1000), 0U);  // reload 0 would stop the counter
  EXPECT_EQ(enc::SysTickReload(999), 0U);   // under one count per millisecond
}

// Both ports take the firmware's 8N1 settings; every other setting is refused, none half applied.
TEST(Wba52Encodings, UartControlWords) {
  UART_InitTypeDef board{};  // the firmware's 115200 8N1, transmit and receive
  board.BaudRate = 115200;
  board.Mode = UART_MODE_TX_RX;
  EXPECT_EQ(enc::EncodeUartCr1(board, UART_FIFOMODE_DISABLE), usart::cr1::kTe | usart::cr1::kRe);
  EXPECT_EQ(enc::EncodeUartCr1(board, UART_FIFOMODE_ENABLE), 0x2000000CU);  // FIFOEN | TE | RE
  UART_InitTypeDef transmit = board;
  transmit.Mode = usart::cr1::kTe;
  EXPECT_EQ(enc::EncodeUartCr1(transmit, UART_FIFOMODE_DISABLE), usart::cr1::kTe);

  struct Case {
    const char* what;
    uint32_t UART_InitTypeDef::*field;
    uint32_t value;
  };
  static const Case kRefused[] = {
      {"9 data bits", &UART_InitTypeDef::WordLength, usart::cr1::kM0},
      {"7 data bits", &UART_InitTypeDef::WordLength, usart::cr1::kM1},
      {"even parity", &UART_InitTypeDef::Parity, usart::cr1::kPce},
      {"2 stop bits", &UART_InitTypeDef::StopBits, usart::cr2::kStop.Put(2)},
      {"RTS/CTS", &UART_InitTypeDef::HwFlowCtl, usart::cr3::kRtsE | usart::cr3::kCtsE},
      {"8 samples per bit", &UART_InitTypeDef::OverSampling, usart::cr1::kOver8},
      {"one-bit sampling", &UART_InitTypeDef::OneBitSampling, usart::cr3::kOneBit},
      {"kernel clock / 4", &UART_InitTypeDef::ClockPrescaler, 2},
      {"no mode", &UART_InitTypeDef::Mode, 0},
      {"a mode bit that is not TE or RE", &UART_InitTypeDef::Mode, UART_MODE_TX_RX | 0x10U},
  };
  for (const Case& c : kRefused) {
    UART_InitTypeDef settings = board;
    settings.*c.field = c.value;
    EXPECT_EQ(enc::EncodeUartCr1(settings, UART_FIFOMODE_DISABLE), 0U) << c.what;
  }
  EXPECT_EQ(enc::EncodeUartCr1(board, UART_FIFOMODE_ENABLE | 1U), 0U) << "unknown FIFO mode";
}

// The register description and the API's instance identities name the same blocks.
TEST(Wba52Encodings, InstancesAreTheRegisterBlocks) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(USART1), usart::kUsart1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(LPUART1), usart::kLpuart1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(RTC), rtc::kBase);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(GPIOA), gpio::kPortA);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(GPIOB), gpio::kPortB);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(GPIOC), gpio::kPortC);
  EXPECT_EQ(static_cast<uint32_t>(USART1_IRQn), irq::kUsart1);
  EXPECT_EQ(static_cast<uint32_t>(HSEM_IRQn), irq::kHsem);
}

}  // namespace
