// The simulated board's vendor behaviours that the firmware's timing and reception depend on:
// tick and delay, UART set-up and one-byte reception, interrupt gating, event order, faults and
// run-to-run determinism.
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "fixture.h"
#include "main.h"

namespace {

using sim::board;
using sim::Board;
using sim::kMicrosecond;
using sim::kMillisecond;
using sim::Nanos;
using test::BoardTest;
using ::testing::ElementsAre;

// ----- tick and delay

// The tick running on the reset clock, with time just past a tick.
class TickTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // A tick that stops makes every wait endless: end it here as a failure instead.
    board().SetTimeLimit(10 * sim::kSecond);
    ASSERT_EQ(HAL_Init(), HAL_OK);
    test::Wait(kMillisecond);
  }
};

TEST_F(TickTest, DelayCountsOneTickMoreThanAskedAndNeverLastsLessThanAsked) {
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
    test::Wait(kMillisecond - board().Now() % kMillisecond);  // to the next tick
    test::Wait(c.after_tick);
    const uint32_t tick = board().Tick();
    const Nanos start = board().Now();

    HAL_Delay(c.delay_ms);

    EXPECT_EQ(board().Tick() - tick, c.delay_ms + 1U);
    EXPECT_EQ(board().Now() - start, c.lasts);
    EXPECT_GE(board().Now() - start, c.delay_ms * kMillisecond);
  }
}

TEST_F(TickTest, BusyWaitOnTheTickEndsOnTime) {
  const uint32_t start = HAL_GetTick();
  const Nanos start_time = board().Now();
  uint32_t now = start;
  // A bound on the polls, so that a tick that never moves fails the test instead of hanging it.
  for (int polls = 0; now - start < 10U && polls < 1000; ++polls) {
    const Nanos before = board().Now();
    now = HAL_GetTick();
    ASSERT_GT(board().Now(), before) << "a poll of the tick let no time pass";
  }
  EXPECT_EQ(now - start, 10U);
  EXPECT_EQ(board().Now() - start_time, 10 * kMillisecond);
}

TEST_F(TickTest, TickPollStopsAtAnEventBeforeTheNextTick) {
  // A byte landing between ticks must be visible to the very next poll, not a tick later.
  bool fired = false;
  const Nanos start = board().Now();
  const uint32_t tick = board().Tick();
  board().Schedule(start + 300 * kMicrosecond, [&fired] { fired = true; });

  EXPECT_EQ(HAL_GetTick(), tick);
  EXPECT_TRUE(fired);
  EXPECT_EQ(board().Now(), start + 300 * kMicrosecond);

  EXPECT_EQ(HAL_GetTick(), tick + 1U);
  EXPECT_EQ(board().Now(), start + kMillisecond);
}

// A reply that piled up in the ring buffer during a pause is drained at the chip's pace, not one
// byte per tick; a wait on a silent line still moves a tick per poll once the backlog is gone.
TEST_F(TickTest, PollingDrainsABacklogAtOnceAndWaitsOnASilentLineCheaply) {
  ASSERT_EQ(MX_USART1_UART_Init(), 0);
  const std::string reply(1400, 'x');
  for (const char c : reply) {
    board().SendToUsart1(static_cast<uint8_t>(c));
  }
  HAL_Delay(200);  // the whole reply arrives meanwhile

  const uint32_t start = HAL_GetTick();
  const Nanos drain_start = board().Now();
  std::string read;
  uint8_t byte = 0;
  while (read.size() < reply.size() && HAL_GetTick() - start < 350U) {
    if (LTE_UART_ReceiveSingleData(&byte) == 0) {
      read.push_back(static_cast<char>(byte));
    }
  }
  EXPECT_EQ(read, reply);
  EXPECT_LT(board().Now() - drain_start, 5 * kMillisecond);

  const uint64_t polls_before = board().GetTickCalls();
  while (HAL_GetTick() - start < 350U) {
  }
  EXPECT_LT(board().GetTickCalls() - polls_before, Board::kFastPolls + 400U);
}

TEST_F(TickTest, WaitsAcrossTheTickWrap) {
  struct Case {
    const char* what;
    uint32_t first_tick;
    void (*wait)();
    uint32_t ticks;
  };
  const Case kCases[] = {
      {"busy-wait on HAL_GetTick", 0xFFFFFFF0U,
       [] {
         const uint32_t start = HAL_GetTick();
         for (int polls = 0; HAL_GetTick() - start < 32U && polls < 1000; ++polls) {
         }
       },
       33},  // the first poll waits for a tick, then 32 more
      {"HAL_Delay", 0xFFFFFFF8U, [] { HAL_Delay(20); }, 21},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::Wait(kMillisecond - board().Now() % kMillisecond);
    board().SetTick(c.first_tick);
    const Nanos start = board().Now();

    c.wait();

    EXPECT_EQ(board().Tick(), c.first_tick + c.ticks);
    EXPECT_LT(board().Tick(), c.first_tick) << "the count did not wrap";
    EXPECT_EQ(board().Now() - start, c.ticks * kMillisecond);
  }
}

TEST_F(TickTest, TickHeldOffByPrimaskIsTakenWhenUnmasked) {
  const uint32_t tick = board().Tick();
  __disable_irq();
  test::Wait(3 * kMillisecond);
  EXPECT_EQ(board().Tick(), tick);

  __enable_irq();
  // One pending flag: ticks missed while masked collapse into one, as on the chip.
  EXPECT_EQ(board().Tick(), tick + 1U);
}

// On the chip only power-on clears the counter: a run that starts just short of the wrap must
// cross it, so neither the vendor's start-up nor the clock switch may set it back.
TEST_F(BoardTest, TickSetAtPowerOnSurvivesHalInitAndTheClockSwitch) {
  constexpr uint32_t kAtPowerOn = 0xFFFFFFF0U;
  board().SetTimeLimit(sim::kSecond);
  board().SetTick(kAtPowerOn);

  ASSERT_EQ(HAL_Init(), HAL_OK);
  SystemClock_Config();
  const uint32_t after_setup = board().Tick() - kAtPowerOn;
  EXPECT_LT(after_setup, 5U) << "the tick was set back during set-up";
  HAL_Delay(20);

  EXPECT_EQ(board().Tick() - kAtPowerOn, after_setup + 21U);
  EXPECT_LT(board().Tick(), kAtPowerOn) << "the count did not wrap";
}

// ----- UART

TEST_F(BoardTest, UartInitRunsMspInitOnlyForAHandleInResetState) {
  UART_HandleTypeDef h{};
  h.Instance = USART1;
  h.Init.BaudRate = 115200;
  // The firmware's MspInit selects the kernel clock first: one selection per MspInit.
  auto msp_inits = [] { return board().CallsOf("HAL_RCCEx_PeriphCLKConfig").size(); };

  ASSERT_EQ(HAL_UART_Init(&h), HAL_OK);
  EXPECT_EQ(msp_inits(), 1U);
  EXPECT_TRUE(board().clocks.gates[RCC_GATE_USART1]);

  ASSERT_EQ(HAL_UART_Init(&h), HAL_OK);
  EXPECT_EQ(msp_inits(), 1U) << "a ready handle must keep its clocks, pins and interrupt";

  // A baud-rate change de-initialises first, which switches the port off; set-up wires it again.
  ASSERT_EQ(HAL_UART_DeInit(&h), HAL_OK);
  EXPECT_FALSE(board().clocks.gates[RCC_GATE_USART1]);
  EXPECT_FALSE(board().Nvic(USART1_IRQn).enabled);
  h.Init.BaudRate = 921600;
  ASSERT_EQ(HAL_UART_Init(&h), HAL_OK);
  EXPECT_EQ(msp_inits(), 2U);
  EXPECT_TRUE(board().clocks.gates[RCC_GATE_USART1]);
  EXPECT_TRUE(board().Nvic(USART1_IRQn).enabled);
  EXPECT_EQ(board().usart1.baud, 921600U);
}

constexpr uint8_t kUntouched = 0xEE;

// The modem link set up by the vendor layer alone, with reception not yet armed.
class UartRxTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    SetUpModemLink();
  }

  static void SetUpModemLink() {
    huart1.Instance = USART1;
    huart1.Init.BaudRate = 115200;
    ASSERT_EQ(HAL_UART_Init(&huart1), HAL_OK);
  }

  static size_t Arms() { return board().CallsOf("HAL_UART_Receive_IT").size(); }

  uint8_t buf_[2] = {kUntouched, kUntouched};
};

TEST_F(UartRxTest, ReceiveArmsExactlyOneByte) {
  board().Fail("HAL_UART_Receive_IT", 2);  // the completion callback's re-arm
  ASSERT_EQ(HAL_UART_Receive_IT(&huart1, buf_, 1), HAL_OK);

  test::ModemSends("AB");

  EXPECT_EQ(buf_[0], 'A');
  EXPECT_EQ(buf_[1], kUntouched);
  EXPECT_EQ(Arms(), 2U) << "the completion callback runs once";
  EXPECT_EQ(huart1.RxState, HAL_UART_STATE_READY);
  EXPECT_FALSE(board().usart1.rx_armed);
  // The second byte had nowhere to go: it waits in the receive register.
  EXPECT_TRUE(board().usart1.rdr_full);
  EXPECT_EQ(board().usart1.rdr, 'B');
  EXPECT_FALSE(board().usart1.overrun);
}

TEST_F(UartRxTest, ByteWaitingInTheReceiveRegisterIsDeliveredWhenArmed) {
  test::ModemSends("A");
  EXPECT_TRUE(board().usart1.rdr_full);
  EXPECT_EQ(Arms(), 0U);

  const Nanos armed_at = board().Now();
  ASSERT_EQ(HAL_UART_Receive_IT(&huart1, buf_, 1), HAL_OK);

  EXPECT_EQ(buf_[0], 'A');
  EXPECT_EQ(board().Now(), armed_at) << "delivered at once, not at the next event";
  EXPECT_FALSE(board().usart1.rdr_full);
  EXPECT_EQ(Arms(), 2U) << "completion callback ran and re-armed";
}

TEST_F(UartRxTest, SecondUnreadByteIsAnOverrunThatEndsReception) {
  test::ModemSends("XY");
  EXPECT_TRUE(board().usart1.overrun);

  ASSERT_EQ(HAL_UART_Receive_IT(&huart1, buf_, 1), HAL_OK);

  EXPECT_NE(huart1.ErrorCode & HAL_UART_ERROR_ORE, 0U);
  EXPECT_EQ(huart1.RxState, HAL_UART_STATE_READY);
  EXPECT_FALSE(board().usart1.rx_armed);
  EXPECT_EQ(Arms(), 1U) << "no completion callback after an overrun";
  EXPECT_EQ(UART_RxData.tail, 0U);

  // Reception stays off: the next byte is left in the register.
  test::ModemSends("Z");
  EXPECT_FALSE(board().usart1.rx_armed);
  EXPECT_TRUE(board().usart1.rdr_full);
  EXPECT_EQ(board().usart1.rdr, 'Z');
  EXPECT_EQ(Arms(), 1U);
  EXPECT_EQ(UART_RxData.tail, 0U);
}

TEST_F(UartRxTest, ByteHeldOffByAnInterruptGateIsTakenWhenTheGateOpens) {
  struct Case {
    const char* gate;
    void (*close)();
    void (*open)();
  };
  const Case kCases[] = {
      {"PRIMASK", [] { __disable_irq(); }, [] { __enable_irq(); }},
      {"NVIC enable", [] { HAL_NVIC_DisableIRQ(USART1_IRQn); },
       [] { HAL_NVIC_EnableIRQ(USART1_IRQn); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.gate);
    test::PowerOnReset();
    SetUpModemLink();
    buf_[0] = kUntouched;
    ASSERT_EQ(HAL_UART_Receive_IT(&huart1, buf_, 1), HAL_OK);

    c.close();
    test::ModemSends("K");
    EXPECT_EQ(buf_[0], kUntouched);
    EXPECT_TRUE(board().usart1.rdr_full);

    const Nanos opened_at = board().Now();
    c.open();
    EXPECT_EQ(buf_[0], 'K');
    EXPECT_FALSE(board().usart1.rdr_full);
    EXPECT_EQ(board().Now(), opened_at);
  }
}

// ----- pacing

// A pacer that only records, in place of lte-sim's sleeping one. It is removed after each test:
// the board keeps its pacer across Reset, and a later test must not call into this one.
class PacerTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    board().SetPacer([this](Nanos t) { paced_.push_back(t); });
  }
  void TearDown() override { board().SetPacer(nullptr); }

  // Each time strictly later than the one before.
  void ExpectRising() const {
    const auto back =
        std::adjacent_find(paced_.begin(), paced_.end(), [](Nanos a, Nanos b) { return b <= a; });
    EXPECT_EQ(back, paced_.end()) << "time " << *back << " paced again or followed by an earlier";
  }

  std::vector<Nanos> paced_;
};

TEST_F(PacerTest, HearsOfEachMoveForwardBeforeWhatFallsDueThen) {
  board().SetTimeLimit(sim::kSecond);
  ASSERT_EQ(HAL_Init(), HAL_OK);
  // An event between ticks: a pacer that blocks must have caught up with it before it fires.
  const Nanos event_at = 2 * kMillisecond + 300 * kMicrosecond;
  Nanos paced_when_fired = 0;
  board().Schedule(event_at, [this, &paced_when_fired] {
    paced_when_fired = paced_.empty() ? 0 : paced_.back();
  });

  HAL_Delay(5);
  EXPECT_EQ(paced_when_fired, event_at);
  ASSERT_FALSE(paced_.empty());
  EXPECT_EQ(paced_.back(), board().Now());
  const size_t calls = paced_.size();
  board().AdvanceTo(board().Now());  // no move, nothing to pace
  EXPECT_EQ(paced_.size(), calls);
  // A move that ends short of the next tick and of every event: a character's stop bit, say.
  test::Wait(300 * kMicrosecond);
  EXPECT_EQ(paced_.back(), board().Now());
  ExpectRising();
}

// The time limit ends a run between two ticks: its last moment is the limit, paced like any other.
TEST_F(PacerTest, HearsOfTheLastMoveToTheTimeLimit) {
  struct Case {
    const char* what;
    void (*run)();
  };
  const Case kCases[] = {
      {"the next tick lies past the limit", [] { HAL_Delay(5000); }},
      {"a move between ticks passes the limit",
       [] { board().AdvanceTo(board().Now() + 700 * kMicrosecond); }},
  };
  const Nanos limit = sim::kSecond + 500 * kMicrosecond;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::PowerOnReset();
    board().SetTimeLimit(limit);
    ASSERT_EQ(HAL_Init(), HAL_OK);
    test::Wait(sim::kSecond);
    paced_.clear();

    EXPECT_EQ(test::Parks(c.run), sim::Ending::kTimeLimit);
    EXPECT_EQ(board().Now(), limit);
    ASSERT_FALSE(paced_.empty());
    EXPECT_EQ(paced_.back(), limit) << "the run's last moment was not paced";
    ExpectRising();
  }
}

TEST_F(PacerTest, FollowsAWholeFirmwareRunToItsEnd) {
  test::PowerOnReset();  // kept across the reset, as lte-sim installs it
  board().SetTimeLimit(600 * sim::kSecond);
  sim::RunFirmware();
  ASSERT_GT(paced_.size(), 100U);
  EXPECT_EQ(paced_.back(), board().Now());
  ExpectRising();
}

// ----- events, faults, determinism

TEST_F(BoardTest, EventsFireInTimeOrderThenInSchedulingOrder) {
  std::string order;
  const Nanos t = board().Now() + kMillisecond;
  board().Schedule(t + 1, [&order] { order += 'd'; });
  board().Schedule(t, [&order] { order += 'a'; });
  board().Schedule(t, [&order] {
    order += 'b';
    // Scheduled for now while events of this time are running: after those already waiting.
    board().Schedule(board().Now(), [&order] { order += 'x'; });
  });
  board().Schedule(t, [&order] { order += 'c'; });

  test::Wait(kMillisecond);
  EXPECT_EQ(order, "abcx");
  test::Wait(1);
  EXPECT_EQ(order, "abcxd");
}

TEST_F(BoardTest, InjectedFaultHitsOnlyTheNamedCallAndItsNth) {
  struct Case {
    unsigned nth;
    int calls_before;  // made before the fault is set; the count runs from power-on
    std::array<HAL_StatusTypeDef, 3> results;
  };
  constexpr Case kCases[] = {
      {0, 0, {HAL_ERROR, HAL_ERROR, HAL_ERROR}}, {1, 0, {HAL_ERROR, HAL_OK, HAL_OK}},
      {2, 0, {HAL_OK, HAL_ERROR, HAL_OK}},       {4, 0, {HAL_OK, HAL_OK, HAL_OK}},
      {2, 1, {HAL_ERROR, HAL_OK, HAL_OK}},       {3, 1, {HAL_OK, HAL_ERROR, HAL_OK}},
  };
  const RCC_PeriphCLKInitTypeDef clk{};
  for (const Case& c : kCases) {
    SCOPED_TRACE("nth " + std::to_string(c.nth) + " after " + std::to_string(c.calls_before));
    test::PowerOnReset();
    for (int i = 0; i < c.calls_before; ++i) {
      ASSERT_EQ(HAL_RCCEx_PeriphCLKConfig(&clk), HAL_OK);
    }
    board().Fail("HAL_RCCEx_PeriphCLKConfig", c.nth);

    std::array<HAL_StatusTypeDef, 3> results{};
    for (auto& r : results) {
      r = HAL_RCCEx_PeriphCLKConfig(&clk);
      // Another failable call, interleaved: its own count, untouched by the fault.
      EXPECT_EQ(HAL_ICACHE_Enable(), HAL_OK);
    }
    EXPECT_EQ(results, c.results);
  }
}

TEST_F(BoardTest, FirmwareRunsAreIdenticalRecordForRecord) {
  struct Records {
    sim::Ending ending;
    std::string console;
    std::vector<std::tuple<Nanos, sim::Signal, uint8_t>> pins;
    std::vector<std::tuple<Nanos, sim::Signal, uint8_t, uint32_t>> chars;
    std::vector<std::tuple<std::string, Nanos, std::array<uint32_t, 3>>> calls;
  };
  auto run = [] {
    test::PowerOnReset();
    board().SetTimeLimit(60 * 60 * sim::kSecond);
    Records r;
    r.ending = sim::RunFirmware();
    r.console = board().console;
    for (const auto& e : board().pin_edges) {
      r.pins.emplace_back(e.t, e.signal, e.level);
    }
    for (const auto& c : board().uart_chars) {
      r.chars.emplace_back(c.t, c.signal, c.value, c.baud);
    }
    for (const auto& c : board().calls) {
      r.calls.emplace_back(std::string(c.name), c.t, c.args);
    }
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
