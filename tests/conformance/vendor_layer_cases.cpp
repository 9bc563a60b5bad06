// Conformance of a board to the vendor layer's contract (Platform/Inc/stm32wbaxx_hal.h): the
// behaviours of tick and delay, UART set-up and one-byte reception and interrupt gating that the
// firmware's timing and reception depend on, and run-to-run determinism. Each case is written
// against BoardUnderTest and so runs on every board that implements it.
#include <gmock/gmock.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/conformance/board_under_test.h"

namespace conformance {

using sim::kMicrosecond;
using sim::kMillisecond;
using sim::Nanos;

void ConformanceTest::ModemSends(std::string_view bytes) {
  sim::UartWire& link = board_->wiring().modem_link();
  for (const char c : bytes) {
    link.Send(static_cast<uint8_t>(c));
  }
  Wait(sim::BitTimes(10 * bytes.size(), link.Baud()) + kMicrosecond);
}

void TickTest::SetUp() {
  ConformanceTest::SetUp();
  // A tick that stops makes every wait endless: end it here as a failure instead.
  board().scheduler().SetTimeLimit(10 * sim::kSecond);
  ASSERT_EQ(board().Init(), HAL_OK);
  Wait(kMillisecond);
}

void UartRxTest::SetUp() {
  ConformanceTest::SetUp();
  ASSERT_EQ(board().ModemLinkInit(115200), HAL_OK);
}

namespace {

constexpr uint8_t kUntouched = 0xEE;

// ----- tick and delay

TEST_P(TickTest, DelayCountsOneTickMoreThanAskedAndNeverLastsLessThanAsked) {
  struct Case {
    uint32_t delay_ms;
    Nanos after_tick;  // when the delay starts, measured from the last tick
    Nanos lasts;
  };
  constexpr Case kCases[] = {
      // Right after a tick the extra tick costs a whole millisecond.
      {0, 0, 1 * kMillisecond},
      {1, 0, 2 * kMillisecond},
      {200, 0, 201 * kMillisecond},
      // Just before a tick the first count comes at once: a little over the delay.
      {0, kMillisecond - kMicrosecond, kMicrosecond},
      {1, kMillisecond - kMicrosecond, 1 * kMillisecond + kMicrosecond},
      {200, kMillisecond - kMicrosecond, 200 * kMillisecond + kMicrosecond},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("delay " + std::to_string(c.delay_ms) + " ms, started " +
                 std::to_string(c.after_tick) + " ns after a tick");
    Wait(kMillisecond - Now() % kMillisecond);  // to the next tick
    Wait(c.after_tick);
    const uint32_t tick = board().Tick();
    const Nanos start = Now();

    board().Delay(c.delay_ms);

    EXPECT_EQ(board().Tick() - tick, c.delay_ms + 1U);
    EXPECT_EQ(Now() - start, c.lasts);
    EXPECT_GE(Now() - start, c.delay_ms * kMillisecond);
  }
}

TEST_P(TickTest, BusyWaitOnTheTickEndsOnTime) {
  const uint32_t start = board().GetTick();
  const Nanos start_time = Now();
  uint32_t now = start;
  // A bound on the polls, so that a tick that never moves fails the test instead of hanging it.
  for (int polls = 0; now - start < 10U && polls < 1000; ++polls) {
    const Nanos before = Now();
    now = board().GetTick();
    ASSERT_GT(Now(), before) << "a poll of the tick let no time pass";
  }
  // As on the chip: the first reading returns the tick in force, so the wait ends on the tenth
  // tick after it, less than 10 ms after the reading and more than 9.
  EXPECT_EQ(now - start, 10U);
  EXPECT_LE(Now() - start_time, 10 * kMillisecond);
  EXPECT_GT(Now() - start_time, 9 * kMillisecond);
}

TEST_P(TickTest, WaitsAcrossTheTickWrap) {
  struct Case {
    const char* what;
    uint32_t first_tick;
    void (*wait)(BoardUnderTest&);
    uint32_t ticks;
  };
  const Case kCases[] = {
      {"busy-wait on HAL_GetTick", 0xFFFFFFF0U,
       [](BoardUnderTest& b) {
         const uint32_t start = b.GetTick();
         for (int polls = 0; b.GetTick() - start < 32U && polls < 1000; ++polls) {
         }
       },
       32},  // the first reading returns the tick in force, then 32 more
      {"HAL_Delay", 0xFFFFFFF8U, [](BoardUnderTest& b) { b.Delay(20); }, 21},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Wait(kMillisecond - Now() % kMillisecond);
    board().SetTick(c.first_tick);
    const Nanos start = Now();

    c.wait(board());

    EXPECT_EQ(board().Tick(), c.first_tick + c.ticks);
    EXPECT_LT(board().Tick(), c.first_tick) << "the count did not wrap";
    EXPECT_EQ(Now() - start, c.ticks * kMillisecond);
  }
}

TEST_P(TickTest, TickHeldOffByPrimaskIsTakenWhenUnmasked) {
  const uint32_t tick = board().Tick();
  board().MaskInterrupts(true);
  Wait(3 * kMillisecond);
  EXPECT_EQ(board().Tick(), tick);

  board().MaskInterrupts(false);
  // One pending flag: ticks missed while masked collapse into one, as on the chip.
  EXPECT_EQ(board().Tick(), tick + 1U);
}

// On the chip only power-on clears the counter: a run that starts just short of the wrap must
// cross it, so neither the vendor's start-up nor the clock switch may set it back.
TEST_P(ConformanceTest, TickSetAtPowerOnSurvivesHalInitAndTheClockSwitch) {
  constexpr uint32_t kAtPowerOn = 0xFFFFFFF0U;
  board().scheduler().SetTimeLimit(sim::kSecond);
  board().SetTick(kAtPowerOn);

  ASSERT_EQ(board().Init(), HAL_OK);
  board().SystemClockConfig();
  const uint32_t after_setup = board().Tick() - kAtPowerOn;
  EXPECT_LT(after_setup, 5U) << "the tick was set back during set-up";
  board().Delay(20);

  EXPECT_EQ(board().Tick() - kAtPowerOn, after_setup + 21U);
  EXPECT_LT(board().Tick(), kAtPowerOn) << "the count did not wrap";
}

// ----- UART

TEST_P(ConformanceTest, UartInitRunsMspInitOnlyForAHandleInResetState) {
  // The firmware's MspInit selects the kernel clock first: one selection per MspInit.
  auto msp_inits = [this] { return board().CallCount("HAL_RCCEx_PeriphCLKConfig"); };

  ASSERT_EQ(board().ModemLinkInit(115200), HAL_OK);
  EXPECT_EQ(msp_inits(), 1U);
  EXPECT_TRUE(board().ClockOn(RCC_GATE_USART1));

  ASSERT_EQ(board().ModemLinkInit(115200), HAL_OK);
  EXPECT_EQ(msp_inits(), 1U) << "a ready handle must keep its clocks, pins and interrupt";

  // A baud-rate change de-initialises first, which switches the port off; set-up wires it again.
  ASSERT_EQ(board().ModemLinkDeInit(), HAL_OK);
  EXPECT_FALSE(board().ClockOn(RCC_GATE_USART1));
  EXPECT_FALSE(board().IrqEnabled(USART1_IRQn));
  ASSERT_EQ(board().ModemLinkInit(921600), HAL_OK);
  EXPECT_EQ(msp_inits(), 2U);
  EXPECT_TRUE(board().ClockOn(RCC_GATE_USART1));
  EXPECT_TRUE(board().IrqEnabled(USART1_IRQn));
  EXPECT_EQ(board().ModemLinkBaud(), 921600U);
}

TEST_P(UartRxTest, ReceiveArmsExactlyOneByte) {
  board().FillReceiveBuffer(kUntouched);
  board().Fail("HAL_UART_Receive_IT", 2);  // the completion callback's re-arm
  ASSERT_EQ(board().ModemLinkReceive(1), HAL_OK);

  ModemSends("AB");

  EXPECT_EQ(board().ReceiveBuffer()[0], 'A');
  EXPECT_EQ(board().ReceiveBuffer()[1], kUntouched);
  EXPECT_EQ(board().CallCount("HAL_UART_Receive_IT"), 2U) << "the completion callback runs once";
  EXPECT_EQ(board().ModemLinkHandle().rx_state, HAL_UART_STATE_READY);
  const Receiver rx = board().ModemLinkReceiver();
  EXPECT_FALSE(rx.armed);
  // The second byte had nowhere to go: it waits in the receive register.
  EXPECT_TRUE(rx.full);
  EXPECT_EQ(rx.value, 'B');
  EXPECT_FALSE(rx.overrun);
}

TEST_P(UartRxTest, ByteWaitingInTheReceiveRegisterIsDeliveredWhenArmed) {
  board().FillReceiveBuffer(kUntouched);
  ModemSends("A");
  EXPECT_TRUE(board().ModemLinkReceiver().full);
  EXPECT_EQ(board().CallCount("HAL_UART_Receive_IT"), 0U);

  const Nanos armed_at = Now();
  ASSERT_EQ(board().ModemLinkReceive(1), HAL_OK);

  EXPECT_EQ(board().ReceiveBuffer()[0], 'A');
  EXPECT_EQ(Now(), armed_at) << "delivered at once, not at the next event";
  EXPECT_FALSE(board().ModemLinkReceiver().full);
  EXPECT_EQ(board().CallCount("HAL_UART_Receive_IT"), 2U) << "completion callback ran and re-armed";
}

TEST_P(UartRxTest, SecondUnreadByteIsAnOverrunThatEndsReception) {
  ModemSends("XY");
  EXPECT_TRUE(board().ModemLinkReceiver().overrun);

  ASSERT_EQ(board().ModemLinkReceive(1), HAL_OK);

  EXPECT_NE(board().ModemLinkHandle().error_code & HAL_UART_ERROR_ORE, 0U);
  EXPECT_EQ(board().ModemLinkHandle().rx_state, HAL_UART_STATE_READY);
  EXPECT_FALSE(board().ModemLinkReceiver().armed);
  EXPECT_EQ(board().CallCount("HAL_UART_Receive_IT"), 1U)
      << "no completion callback after an overrun";
  EXPECT_EQ(board().RingTail(), 0U);

  // Reception stays off: the next byte is left in the register.
  ModemSends("Z");
  const Receiver rx = board().ModemLinkReceiver();
  EXPECT_FALSE(rx.armed);
  EXPECT_TRUE(rx.full);
  EXPECT_EQ(rx.value, 'Z');
  EXPECT_EQ(board().CallCount("HAL_UART_Receive_IT"), 1U);
  EXPECT_EQ(board().RingTail(), 0U);
}

TEST_P(UartRxTest, ByteHeldOffByAnInterruptGateIsTakenWhenTheGateOpens) {
  struct Case {
    const char* gate;
    void (*close)(BoardUnderTest&);
    void (*open)(BoardUnderTest&);
  };
  const Case kCases[] = {
      {"PRIMASK", [](BoardUnderTest& b) { b.MaskInterrupts(true); },
       [](BoardUnderTest& b) { b.MaskInterrupts(false); }},
      {"NVIC enable", [](BoardUnderTest& b) { b.EnableIrq(USART1_IRQn, false); },
       [](BoardUnderTest& b) { b.EnableIrq(USART1_IRQn, true); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.gate);
    board().PowerOn();
    ASSERT_EQ(board().ModemLinkInit(115200), HAL_OK);
    board().FillReceiveBuffer(kUntouched);
    ASSERT_EQ(board().ModemLinkReceive(1), HAL_OK);

    c.close(board());
    ModemSends("K");
    EXPECT_EQ(board().ReceiveBuffer()[0], kUntouched);
    EXPECT_TRUE(board().ModemLinkReceiver().full);

    const Nanos opened_at = Now();
    c.open(board());
    EXPECT_EQ(board().ReceiveBuffer()[0], 'K');
    EXPECT_FALSE(board().ModemLinkReceiver().full);
    EXPECT_EQ(Now(), opened_at);
  }
}

// ----- determinism

TEST_P(ConformanceTest, FirmwareRunsAreIdenticalRecordForRecord) {
  struct Records {
    sim::Ending ending;
    std::string console;
    std::vector<std::tuple<Nanos, sim::Signal, uint8_t>> pins;
    std::vector<std::tuple<Nanos, sim::Signal, uint8_t, uint32_t>> chars;
    std::vector<CallRecord> calls;
  };
  auto run = [this] {
    board().PowerOn();
    board().scheduler().SetTimeLimit(3600 * sim::kSecond);
    Records r;
    r.ending = board().RunFirmware();
    r.console = board().console();
    for (const auto& e : board().records().pin_edges) {
      r.pins.emplace_back(e.t, e.signal, e.level);
    }
    for (const auto& c : board().records().uart_chars) {
      r.chars.emplace_back(c.t, c.signal, c.value, c.baud);
    }
    r.calls = board().Calls();
    return r;
  };

  const Records first = run();
  const Records second = run();

  ASSERT_EQ(first.ending, sim::Ending::kIdle);
  ASSERT_FALSE(first.console.empty());
  ASSERT_FALSE(first.pins.empty());
  EXPECT_EQ(first.ending, second.ending);
  EXPECT_EQ(first.console, second.console);
  EXPECT_EQ(first.pins, second.pins);
  EXPECT_EQ(first.chars, second.chars);
  EXPECT_EQ(first.calls, second.calls);
}

}  // namespace
}  // namespace conformance
