// The modem control lines and the status LED: set-up levels and the power sequences' timing, on
// the simulated board with its 1 ms tick running.
#include <string>
#include <string_view>
#include <vector>

#include "gpio.h"
#include "tests/support/fixture.h"

namespace {

using sim::kMillisecond;
using sim::Nanos;
using sim::Signal;
using test::board;

constexpr uint16_t kLines = LTE_START_Pin | LTE_ENABLE_Pin | LED_STATUS_Pin | LTE_PWRKEY_Pin;
constexpr uint32_t kPortB = 1;  // port index as the board records it

bool High(uint16_t pin) { return (board().mcu.gpio[kPortB].odr & pin) != 0; }

std::string_view Name(Signal s) { return sim::SignalName(s); }

// When the console line went out: first start bit to last stop bit.
struct Printed {
  Nanos start;
  Nanos end;
};

Printed ConsoleLine() {
  Printed line{0, 0};
  bool first = true;
  for (const sim::UartChar& c : board().recorder.uart_chars) {
    if (c.signal != Signal::kConsoleTx) {
      continue;
    }
    if (first) {
      line.start = c.t;
      first = false;
    }
    line.end = c.t + sim::BitTimes(10, c.baud);
  }
  return line;
}

// One expected edge, timed from the edge before it (the first from a given reference). Each
// HAL_Delay waits its count plus up to one tick, so an interval made of `pauses` pauses may run
// up to that many milliseconds long, never short.
struct Edge {
  Signal signal;
  uint8_t level;
  Nanos after;
  int pauses;
};

void ExpectTimeline(const std::vector<sim::PinEdge>& edges, Nanos reference,
                    const std::vector<Edge>& expected) {
  ASSERT_EQ(edges.size(), expected.size());
  Nanos previous = reference;
  for (size_t i = 0; i < expected.size(); ++i) {
    const Edge& want = expected[i];
    const sim::PinEdge& got = edges[i];
    SCOPED_TRACE(testing::Message() << "edge " << i << ": " << Name(want.signal)
                                    << (want.level != 0 ? " rises" : " falls"));
    EXPECT_EQ(Name(got.signal), Name(want.signal));
    EXPECT_EQ(got.level, want.level);
    ASSERT_GE(got.t, previous);
    const Nanos interval = got.t - previous;
    EXPECT_GE(interval, want.after);
    EXPECT_LE(interval, want.after + static_cast<Nanos>(want.pauses) * kMillisecond);
    previous = got.t;
  }
}

class GpioTest : public test::BoardTest {};

TEST_F(GpioTest, SetUpDrivesEveryLineLowBeforeMakingItAnOutput) {
  struct Case {
    const char* latched;
    uint16_t odr_before;
  };
  // The output register may hold anything before set-up; the lines must still start low.
  const Case kCases[] = {{"nothing", 0}, {"all four lines", kLines}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "output register held " << c.latched);
    test::PowerOnReset();
    board().mcu.gpio[kPortB].odr = c.odr_before;

    MX_GPIO_Init();

    const auto gates = board().mcu.CallsOf("HAL_RCC_GateEnable");
    ASSERT_EQ(gates.size(), 3U);
    EXPECT_EQ(gates[0].args[0], RCC_GATE_GPIOB);
    EXPECT_EQ(gates[1].args[0], RCC_GATE_GPIOA);
    EXPECT_EQ(gates[2].args[0], RCC_GATE_GPIOC);

    struct Line {
      const char* name;
      uint16_t pin;
    };
    for (const Line& line : {Line{"PB0", LTE_START_Pin}, Line{"PB4", LTE_ENABLE_Pin},
                             Line{"PB7 (LED)", LED_STATUS_Pin}, Line{"PB15", LTE_PWRKEY_Pin}}) {
      SCOPED_TRACE(line.name);
      EXPECT_FALSE(High(line.pin));
      const unsigned number = static_cast<unsigned>(__builtin_ctz(line.pin));
      ASSERT_TRUE(board().mcu.gpio[kPortB].configured[number]);
      const GPIO_InitTypeDef& cfg = board().mcu.gpio[kPortB].config[number];
      EXPECT_EQ(cfg.Mode, GPIO_MODE_OUTPUT_PP);
      EXPECT_EQ(cfg.Pull, GPIO_NOPULL);
      EXPECT_EQ(cfg.Speed, GPIO_SPEED_FREQ_LOW);
    }
    for (const sim::PinEdge& edge : board().recorder.pin_edges) {
      EXPECT_EQ(edge.level, 0) << Name(edge.signal) << " went high";
    }

    // One write of all four levels, then one set-up of all four pins.
    const auto& calls = board().mcu.calls;
    std::vector<const sim::Call*> gpio_calls;
    for (const sim::Call& call : calls) {
      if (call.name == "HAL_GPIO_WritePin" || call.name == "HAL_GPIO_Init") {
        gpio_calls.push_back(&call);
      }
    }
    ASSERT_EQ(gpio_calls.size(), 2U);
    EXPECT_EQ(gpio_calls[0]->name, "HAL_GPIO_WritePin");
    EXPECT_EQ(gpio_calls[0]->args[0], kPortB);
    EXPECT_EQ(gpio_calls[0]->args[1], kLines);
    EXPECT_EQ(gpio_calls[0]->args[2], GPIO_PIN_RESET);
    EXPECT_EQ(gpio_calls[1]->name, "HAL_GPIO_Init");
    EXPECT_EQ(gpio_calls[1]->args[0], kPortB);
    EXPECT_EQ(gpio_calls[1]->args[1], kLines);
    EXPECT_EQ(gpio_calls[1]->args[2], GPIO_MODE_OUTPUT_PP);
  }
}

TEST_F(GpioTest, LedIsOnWhenItsLineIsHigh) {
  MX_GPIO_Init();
  LEDStatus_Active();
  EXPECT_EQ(board().mcu.gpio[kPortB].odr & kLines, LED_STATUS_Pin);
  LEDStatus_Inactive();
  EXPECT_EQ(board().mcu.gpio[kPortB].odr & kLines, 0);
}

// The board as main leaves it before the connectivity test: tick running, lines set up, console
// ready. Records start empty so that they hold the sequence alone.
class PowerSequenceTest : public test::BoardTest {
 protected:
  void SetUp() override {
    test::BoardTest::SetUp();
    ASSERT_EQ(HAL_Init(), HAL_OK);
    MX_GPIO_Init();
    MX_LPUART1_UART_Init();
    ClearRecords();
  }

  static void ClearRecords() {
    board().recorder.pin_edges.clear();
    board().recorder.uart_chars.clear();
    board().terminal.text.clear();
    board().mcu.calls.clear();
  }
};

TEST_F(PowerSequenceTest, PowerUpPulsesTheModemOnAndBlinksWhileItBoots) {
  const Nanos begin = test::Now();
  LTE_HardwarePowerUp();

  EXPECT_EQ(board().terminal.text, " --- QUECTEL EG91 Power Up ---\r\n");
  ASSERT_FALSE(board().recorder.pin_edges.empty());
  const sim::PinEdge enable = board().recorder.pin_edges.front();
  EXPECT_EQ(Name(enable.signal), "PB4");
  EXPECT_EQ(enable.level, 1);
  EXPECT_EQ(enable.t, begin);

  // The enable line comes first, then the line is printed, then the pulses.
  const Printed line = ConsoleLine();
  EXPECT_GE(line.start, enable.t);
  EXPECT_LT(line.start - enable.t, kMillisecond);

  std::vector<Edge> expected = {
      {Signal::kModemStart, 1, 100 * kMillisecond, 1},
      {Signal::kModemPowerKey, 1, 0, 0},  // together with the start pulse
      {Signal::kModemStart, 0, 200 * kMillisecond, 1},
      {Signal::kModemPowerKey, 0, 350 * kMillisecond, 1},
  };
  for (int i = 0; i < 12; ++i) {
    expected.push_back({Signal::kStatusLed, 1, (i == 0 ? 100 : 500) * kMillisecond, 1});
    expected.push_back({Signal::kStatusLed, 0, 500 * kMillisecond, 1});
  }
  const std::vector<sim::PinEdge> after_enable(board().recorder.pin_edges.begin() + 1,
                                               board().recorder.pin_edges.end());
  ExpectTimeline(after_enable, line.end, expected);

  // The last half period of the blink is the sequence's last pause.
  const Nanos tail = test::Now() - board().recorder.pin_edges.back().t;
  EXPECT_GE(tail, 500 * kMillisecond);
  EXPECT_LE(tail, 501 * kMillisecond);

  EXPECT_TRUE(High(LTE_ENABLE_Pin));
  EXPECT_FALSE(High(LTE_START_Pin));
  EXPECT_FALSE(High(LED_STATUS_Pin));
  EXPECT_FALSE(High(LTE_PWRKEY_Pin));
}

TEST_F(PowerSequenceTest, PowerDownPulsesTheKeyAndKeepsTheLedOnWhileTheModemShutsDown) {
  LTE_HardwarePowerUp();
  ClearRecords();
  const Nanos begin = test::Now();

  LTE_HardwarePowerDown();

  EXPECT_EQ(board().terminal.text, " --- QUECTEL EG91 Shut Down --- \r\n");
  const Printed line = ConsoleLine();
  // The line comes before any pin moves, after the set-up of its first character's call.
  EXPECT_EQ(line.start, begin + sim::Mcu::kTransmitCallCost);
  ExpectTimeline(board().recorder.pin_edges, line.end,
                 {
                     {Signal::kModemPowerKey, 1, 100 * kMillisecond, 1},
                     {Signal::kModemPowerKey, 0, 700 * kMillisecond, 1},
                     {Signal::kStatusLed, 1, 0, 0},
                     {Signal::kStatusLed, 0, 30000 * kMillisecond, 30},
                 });
  ASSERT_FALSE(board().recorder.pin_edges.empty());
  EXPECT_EQ(test::Now(), board().recorder.pin_edges.back().t);  // the LED going off ends it

  // The enable line and the start pulse line are left as they were.
  for (const sim::Call& call : board().mcu.CallsOf("HAL_GPIO_WritePin")) {
    EXPECT_EQ(call.args[1] & (LTE_ENABLE_Pin | LTE_START_Pin), 0U);
  }
  EXPECT_TRUE(High(LTE_ENABLE_Pin));
  EXPECT_FALSE(High(LTE_START_Pin));
  EXPECT_FALSE(High(LED_STATUS_Pin));
  EXPECT_FALSE(High(LTE_PWRKEY_Pin));
}

TEST_F(PowerSequenceTest, ModemLinkKeepsReceivingDuringPowerUp) {
  ASSERT_EQ(MX_USART1_UART_Init(), 0);
  // The modem reports itself ready while the LED is still blinking.
  constexpr std::string_view kBoot = "\r\nRDY\r\n";
  board().scheduler.Schedule(test::Now() + 5 * sim::kSecond, [kBoot] {
    for (const char c : kBoot) {
      board().wiring.modem_link().Send(static_cast<uint8_t>(c));
    }
  });

  LTE_HardwarePowerUp();

  std::string received;
  uint8_t byte = 0;
  while (received.size() <= kBoot.size() && LTE_UART_ReceiveSingleData(&byte) == 0) {
    received.push_back(static_cast<char>(byte));
  }
  EXPECT_EQ(received, kBoot);
}

}  // namespace
