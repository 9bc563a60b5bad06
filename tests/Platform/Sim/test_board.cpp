// The HAL-level board beyond the vendor layer's contract (which tests/conformance checks on every
// board): how its time moves inside platform calls, the pacer, the scheduler's event order, fault
// injection and the table of failable calls, the routing of its pins by the wiring table, and the
// power-on reset of the firmware's static storage.
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Sim/firmware_statics.h"
#include "eg91.h"
#include "lte_comms.h"
#include "rtc.h"
#include "tests/support/fixture.h"
#include "usart.h"

namespace {

using sim::kMicrosecond;
using sim::kMillisecond;
using sim::Nanos;
using test::board;
using test::BoardTest;

// ----- time inside platform calls

// The tick running on the reset clock, with time just past a tick.
class PollTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    board().scheduler.SetTimeLimit(10 * sim::kSecond);  // a stopped tick fails, not hangs
    ASSERT_EQ(HAL_Init(), HAL_OK);
    test::Wait(kMillisecond);
  }
};

TEST_F(PollTest, TickPollStopsAtAnEventBeforeTheNextTick) {
  // The first reading costs a pass of the loop; the next from the same call site is polling and
  // waits, but only until the event between ticks (a byte landing must be visible to the very
  // next poll, not a tick later); the one after that until the tick.
  bool fired = false;
  const Nanos start = test::Now();
  const uint32_t tick = board().mcu.Tick();
  board().scheduler.Schedule(start + 300 * kMicrosecond, [&fired] { fired = true; });

  struct Reading {
    uint32_t tick;
    Nanos at;
    bool fired;
  };
  std::vector<Reading> readings;
  for (int i = 0; i < 3; ++i) {  // one call site
    const uint32_t t = HAL_GetTick();
    readings.push_back({t, test::Now() - start, fired});
  }
  ASSERT_EQ(readings.size(), 3U);
  EXPECT_EQ(readings[0].tick, tick);
  EXPECT_EQ(readings[0].at, sim::Mcu::kPollCost);
  EXPECT_FALSE(readings[0].fired);
  EXPECT_EQ(readings[1].tick, tick);
  EXPECT_EQ(readings[1].at, 300 * kMicrosecond);
  EXPECT_TRUE(readings[1].fired);
  EXPECT_EQ(readings[2].tick, tick + 1U);
  EXPECT_EQ(readings[2].at, kMillisecond);
}

// A reading from another call site, or after another vendor call, is the start of a wait, not a
// poll: it returns the tick in force at the cost of a pass of a loop, as on the chip, where a
// board that waited for the next tick would make every timed wait up to a millisecond longer.
TEST_F(PollTest, TheFirstReadingOfAWaitReturnsTheTickInForce) {
  const uint32_t tick = board().mcu.Tick();
  const Nanos start = test::Now();
  const auto first = HAL_GetTick();  // two call sites
  const auto second = HAL_GetTick();
  EXPECT_EQ(first, tick);
  EXPECT_EQ(second, tick);
  EXPECT_EQ(test::Now() - start, 2 * sim::Mcu::kPollCost);

  // Polling, then a vendor call in between: the next reading is a first one again.
  Nanos after_gpio = 0;
  for (int i = 0; i < 2; ++i) {
    if (i == 1) {
      HAL_GPIO_WritePin(GPIOB, GPIO_PIN_7, GPIO_PIN_SET);
      after_gpio = test::Now();
    }
    (void)HAL_GetTick();
  }
  EXPECT_EQ(test::Now() - after_gpio, sim::Mcu::kPollCost);
  EXPECT_EQ(HAL_GetTick(), tick);
}

// A reply that piled up in the ring buffer during a pause is drained at the chip's pace, not one
// byte per tick; a wait on a silent line still moves a tick per poll once the backlog is gone.
TEST_F(PollTest, PollingDrainsABacklogAtOnceAndWaitsOnASilentLineCheaply) {
  ASSERT_EQ(MX_USART1_UART_Init(), 0);
  const std::string reply(1400, 'x');
  for (const char c : reply) {
    board().wiring.modem_link().Send(static_cast<uint8_t>(c));
  }
  HAL_Delay(200);  // the whole reply arrives meanwhile

  const uint32_t start = HAL_GetTick();
  const Nanos drain_start = test::Now();
  std::string read;
  uint8_t byte = 0;
  while (read.size() < reply.size() && HAL_GetTick() - start < 350U) {
    if (LTE_UART_ReceiveSingleData(&byte) == 0) {
      read.push_back(static_cast<char>(byte));
    }
  }
  EXPECT_EQ(read, reply);
  // About a pass of the loop a byte (one byte a tick would take 1.4 s).
  EXPECT_LT(test::Now() - drain_start, 2 * static_cast<Nanos>(reply.size()) * sim::Mcu::kPollCost);

  const uint64_t polls_before = board().mcu.GetTickCalls();
  while (HAL_GetTick() - start < 350U) {
  }
  EXPECT_LT(board().mcu.GetTickCalls() - polls_before, sim::Mcu::kFastPolls + 400U);
}

// ----- pacing

// A pacer that only records, in place of lte-sim's sleeping one. It is removed after each test:
// the scheduler keeps its pacer across Reset, and a later test must not call into this one.
class PacerTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    board().scheduler.SetPacer([this](Nanos t) { paced_.push_back(t); });
  }
  void TearDown() override { board().scheduler.SetPacer(nullptr); }

  // Each time strictly later than the one before.
  void ExpectRising() const {
    const auto back =
        std::adjacent_find(paced_.begin(), paced_.end(), [](Nanos a, Nanos b) { return b <= a; });
    EXPECT_EQ(back, paced_.end()) << "time " << *back << " paced again or followed by an earlier";
  }

  std::vector<Nanos> paced_;
};

TEST_F(PacerTest, HearsOfEachMoveForwardBeforeWhatFallsDueThen) {
  board().scheduler.SetTimeLimit(sim::kSecond);
  ASSERT_EQ(HAL_Init(), HAL_OK);
  // An event between ticks: a pacer that blocks must have caught up with it before it fires.
  const Nanos event_at = 2 * kMillisecond + 300 * kMicrosecond;
  Nanos paced_when_fired = 0;
  board().scheduler.Schedule(event_at, [this, &paced_when_fired] {
    paced_when_fired = paced_.empty() ? 0 : paced_.back();
  });

  HAL_Delay(5);
  EXPECT_EQ(paced_when_fired, event_at);
  ASSERT_FALSE(paced_.empty());
  EXPECT_EQ(paced_.back(), test::Now());
  const size_t calls = paced_.size();
  board().scheduler.AdvanceTo(test::Now());  // no move, nothing to pace
  EXPECT_EQ(paced_.size(), calls);
  // A move that ends short of the next tick and of every event: a character's stop bit, say.
  test::Wait(300 * kMicrosecond);
  EXPECT_EQ(paced_.back(), test::Now());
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
       [] { board().scheduler.AdvanceTo(test::Now() + 700 * kMicrosecond); }},
  };
  const Nanos limit = sim::kSecond + 500 * kMicrosecond;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::PowerOnReset();
    board().scheduler.SetTimeLimit(limit);
    ASSERT_EQ(HAL_Init(), HAL_OK);
    test::Wait(sim::kSecond);
    paced_.clear();

    EXPECT_EQ(test::Parks(c.run), sim::Ending::kTimeLimit);
    EXPECT_EQ(test::Now(), limit);
    ASSERT_FALSE(paced_.empty());
    EXPECT_EQ(paced_.back(), limit) << "the run's last moment was not paced";
    ExpectRising();
  }
}

TEST_F(PacerTest, FollowsAWholeFirmwareRunToItsEnd) {
  test::PowerOnReset();  // kept across the reset, as lte-sim installs it
  board().scheduler.SetTimeLimit(600 * sim::kSecond);
  sim::RunFirmware();
  ASSERT_GT(paced_.size(), 100U);
  EXPECT_EQ(paced_.back(), test::Now());
  ExpectRising();
}

// ----- events

TEST_F(BoardTest, EventsFireInTimeOrderThenInSchedulingOrder) {
  std::string order;
  sim::Scheduler& s = board().scheduler;
  const Nanos t = s.Now() + kMillisecond;
  s.Schedule(t + 1, [&order] { order += 'd'; });
  s.Schedule(t, [&order] { order += 'a'; });
  s.Schedule(t, [&order, &s] {
    order += 'b';
    // Scheduled for now while events of this time are running: after those already waiting.
    s.Schedule(s.Now(), [&order] { order += 'x'; });
  });
  s.Schedule(t, [&order] { order += 'c'; });

  test::Wait(kMillisecond);
  EXPECT_EQ(order, "abcx");
  test::Wait(1);
  EXPECT_EQ(order, "abcxd");
}

// ----- serial lines

// Characters towards the board keep the order and the line rate however the sender feeds them: a
// few ahead at a time for longer than the line keeps arrived characters, all at once, and alone
// after a quiet spell.
TEST_F(BoardTest, ModemLinkDeliversEveryCharacterInOrderAtTheLineRate) {
  sim::UartWire& line = board().wiring.modem_link();
  const Nanos char_time = sim::BitTimes(10, line.Baud());
  const Nanos begin = test::Now();
  std::vector<uint8_t> sent;
  auto send = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) {
      sent.push_back(static_cast<uint8_t>(sent.size() % 251));
      line.Send(sent.back());
    }
  };
  send(10);
  for (int step = 0; step < 10000; ++step) {
    test::Wait(char_time);
    send(1);
  }
  send(5000);
  const size_t streamed = sent.size();
  test::Wait(char_time * 5020);
  EXPECT_EQ(line.OldestInFlight(), sim::kNever);
  const Nanos alone = test::Now();
  send(1);
  test::Wait(char_time);

  std::vector<uint8_t> arrived;
  for (const sim::UartChar& c : board().recorder.uart_chars) {
    if (c.signal != sim::Signal::kModemLinkRx) {
      continue;
    }
    const size_t i = arrived.size();
    ASSERT_EQ(c.t, i < streamed ? begin + static_cast<Nanos>(i) * char_time : alone)
        << "char " << i;
    arrived.push_back(c.value);
  }
  EXPECT_EQ(arrived, sent);
}

// ----- faults

TEST_F(BoardTest, InjectedFaultHitsOnlyTheNamedCallAndItsNth) {
  struct Case {
    unsigned nth;
    int calls_before;  // made before the fault is set; the count runs from power-on
    std::array<HAL_StatusTypeDef, 3> results;
    bool struck;  // by the end: a fault whose N-th call never came is reported as such
  };
  constexpr Case kCases[] = {
      {0, 0, {HAL_ERROR, HAL_ERROR, HAL_ERROR}, true}, {1, 0, {HAL_ERROR, HAL_OK, HAL_OK}, true},
      {2, 0, {HAL_OK, HAL_ERROR, HAL_OK}, true},       {4, 0, {HAL_OK, HAL_OK, HAL_OK}, false},
      {2, 1, {HAL_ERROR, HAL_OK, HAL_OK}, true},       {3, 1, {HAL_OK, HAL_ERROR, HAL_OK}, true},
      {4, 1, {HAL_OK, HAL_OK, HAL_ERROR}, true},       {5, 1, {HAL_OK, HAL_OK, HAL_OK}, false},
  };
  const RCC_PeriphCLKInitTypeDef clk{};
  for (const Case& c : kCases) {
    SCOPED_TRACE("nth " + std::to_string(c.nth) + " after " + std::to_string(c.calls_before));
    test::PowerOnReset();
    for (int i = 0; i < c.calls_before; ++i) {
      ASSERT_EQ(HAL_RCCEx_PeriphCLKConfig(&clk), HAL_OK);
    }
    board().mcu.Fail("HAL_RCCEx_PeriphCLKConfig", c.nth);

    std::array<HAL_StatusTypeDef, 3> results{};
    for (auto& r : results) {
      r = HAL_RCCEx_PeriphCLKConfig(&clk);
      // Another failable call, interleaved: its own count, untouched by the fault.
      EXPECT_EQ(HAL_ICACHE_Enable(), HAL_OK);
    }
    EXPECT_EQ(results, c.results);
    const std::vector<sim::Mcu::Fault> unstruck = board().mcu.Unstruck();
    EXPECT_EQ(unstruck.empty(), c.struck);
    if (!c.struck) {
      ASSERT_EQ(unstruck.size(), 1U);
      EXPECT_EQ(unstruck[0].call, sim::Failable::HAL_RCCEx_PeriphCLKConfig);
      EXPECT_EQ(unstruck[0].nth, c.nth);
      EXPECT_EQ(board().mcu.CallCount(sim::Failable::HAL_RCCEx_PeriphCLKConfig),
                static_cast<unsigned>(c.calls_before) + 3);
    }
  }
  // A fault of every call strikes only once its call comes.
  test::PowerOnReset();
  board().mcu.Fail("HAL_RTC_Init");
  EXPECT_EQ(board().mcu.Unstruck().size(), 1U);
}

// A handle of each port, set up, for the calls that need one.
UART_HandleTypeDef g_uart;
RTC_HandleTypeDef g_rtc;

void SetUpPort(USART_TypeDef* instance) {
  g_uart = UART_HandleTypeDef{};
  g_uart.Instance = instance;
  g_uart.Init.BaudRate = 115200;
  ASSERT_EQ(HAL_UART_Init(&g_uart), HAL_OK);
}

void SetUpRtc() {
  g_rtc = RTC_HandleTypeDef{};
  g_rtc.Instance = RTC;
  ASSERT_EQ(HAL_RTC_Init(&g_rtc), HAL_OK);
}

// One row per failable call: what it needs set up first, and a call of it that succeeds on a
// board fresh from reset.
struct FailableCase {
  std::string_view call;
  void (*prepare)();
  HAL_StatusTypeDef (*run)();
};
void Nothing() {}
void Console() { SetUpPort(LPUART1); }
void ModemLink() { SetUpPort(USART1); }
uint8_t g_byte = 'x';
const RCC_OscInitTypeDef kNoOscillator{};
const RCC_ClkInitTypeDef kNoClockChange{};
const RCC_PeriphCLKInitTypeDef kNoSelection{};
const RTC_PrivilegeStateTypeDef kNoPrivilege{};

const FailableCase kFailableCases[] = {
    {"HAL_Init", Nothing, [] { return HAL_Init(); }},
    {"HAL_UART_Init", Nothing,
     [] {
       g_uart = UART_HandleTypeDef{};
       g_uart.Instance = LPUART1;
       g_uart.Init.BaudRate = 115200;
       return HAL_UART_Init(&g_uart);
     }},
    {"HAL_UART_DeInit", Console, [] { return HAL_UART_DeInit(&g_uart); }},
    {"HAL_UARTEx_SetTxFifoThreshold", Console,
     [] { return HAL_UARTEx_SetTxFifoThreshold(&g_uart, UART_TXFIFO_THRESHOLD_1_8); }},
    {"HAL_UARTEx_SetRxFifoThreshold", Console,
     [] { return HAL_UARTEx_SetRxFifoThreshold(&g_uart, UART_RXFIFO_THRESHOLD_1_8); }},
    {"HAL_UARTEx_DisableFifoMode", Console, [] { return HAL_UARTEx_DisableFifoMode(&g_uart); }},
    {"HAL_UART_Transmit", Console, [] { return HAL_UART_Transmit(&g_uart, &g_byte, 1, 10); }},
    {"HAL_UART_Receive_IT", ModemLink, [] { return HAL_UART_Receive_IT(&g_uart, &g_byte, 1); }},
    {"HAL_PWREx_ControlVoltageScaling", Nothing,
     [] { return HAL_PWREx_ControlVoltageScaling(PWR_REGULATOR_VOLTAGE_SCALE1); }},
    {"HAL_RCC_OscConfig", Nothing, [] { return HAL_RCC_OscConfig(&kNoOscillator); }},
    {"HAL_RCC_ClockConfig", Nothing, [] { return HAL_RCC_ClockConfig(&kNoClockChange, 0); }},
    {"HAL_RCCEx_PeriphCLKConfig", Nothing, [] { return HAL_RCCEx_PeriphCLKConfig(&kNoSelection); }},
    {"HAL_RTC_Init", Nothing,
     [] {
       g_rtc = RTC_HandleTypeDef{};
       g_rtc.Instance = RTC;
       return HAL_RTC_Init(&g_rtc);
     }},
    {"HAL_RTCEx_PrivilegeModeSet", SetUpRtc,
     [] { return HAL_RTCEx_PrivilegeModeSet(&g_rtc, &kNoPrivilege); }},
    {"HAL_RTCEx_SetWakeUpTimer", SetUpRtc,
     [] { return HAL_RTCEx_SetWakeUpTimer(&g_rtc, 0, RTC_WAKEUPCLOCK_RTCCLK_DIV16); }},
    {"HAL_ICACHE_ConfigAssociativityMode", Nothing,
     [] { return HAL_ICACHE_ConfigAssociativityMode(ICACHE_1WAY); }},
    {"HAL_ICACHE_Enable", Nothing, [] { return HAL_ICACHE_Enable(); }},
};

// The table of failable calls is what --fail, its help and the set-up failure tests read: every
// row must be a call that really fails when asked to, and reports under its own name.
TEST_F(BoardTest, EveryFailableCallFailsWhenAskedAndOnlyThen) {
  std::set<std::string_view> cased;
  for (const FailableCase& c : kFailableCases) {
    cased.insert(c.call);
  }
  EXPECT_EQ(cased, std::set<std::string_view>(std::begin(sim::kFailableNames),
                                              std::end(sim::kFailableNames)))
      << "every failable call needs its row here, and every row a failable call";

  for (const FailableCase& c : kFailableCases) {
    SCOPED_TRACE(std::string(c.call));
    test::PowerOnReset();
    c.prepare();
    EXPECT_EQ(c.run(), HAL_OK) << "the call fails without a fault";

    test::PowerOnReset();
    c.prepare();
    board().mcu.Fail(c.call, static_cast<unsigned>(board().mcu.CallsOf(c.call).size() + 1));
    EXPECT_EQ(c.run(), HAL_ERROR);
    ASSERT_FALSE(board().mcu.calls.empty());
    EXPECT_EQ(board().mcu.calls.back().name, c.call) << "recorded under another name";
  }
  EXPECT_THROW(board().mcu.Fail("HAL_GetTick"), std::invalid_argument);
}

// ----- wiring

// Every logic line of the wiring table is driven from the pin its row names, and a pin the table
// does not name drives nothing.
TEST_F(BoardTest, PinsDriveTheLinesTheWiringTableWiresToThem) {
  GPIO_TypeDef* const kPorts[] = {GPIOA, GPIOB, GPIOC};
  for (const sim::LineRow& row : sim::kLines) {
    if (row.pin.kind != sim::McuPin::Kind::kGpio) {
      continue;
    }
    SCOPED_TRACE(std::string(row.trace_name));
    test::PowerOnReset();
    MX_GPIO_Init();  // every port's clock on
    board().recorder.pin_edges.clear();

    HAL_GPIO_WritePin(kPorts[row.pin.port], static_cast<uint16_t>(1U << row.pin.pin), GPIO_PIN_SET);

    ASSERT_EQ(board().recorder.pin_edges.size(), 1U);
    EXPECT_EQ(board().recorder.pin_edges[0].signal, row.signal);
    EXPECT_EQ(board().recorder.pin_edges[0].level, 1);
    EXPECT_TRUE(board().wiring.Pin(row.signal).level());
  }
  board().recorder.pin_edges.clear();
  HAL_GPIO_WritePin(GPIOB, GPIO_PIN_1, GPIO_PIN_SET);
  EXPECT_TRUE(board().recorder.pin_edges.empty()) << "PB1 is wired to nothing";
}

// ----- power-on reset of the firmware's statics

// The chip's start-up zeroes every global; so does the board's power-on reset, including those
// that no list in the tests names, such as the driver's command buffer.
TEST_F(BoardTest, PowerOnResetZeroesEveryGlobalOfTheFirmware) {
  struct Global {
    const char* name;
    void* address;
    size_t size;
  };
  const Global kGlobals[] = {
      {"CmdString", CmdString, sizeof CmdString},
      {"Eg91Obj", &Eg91Obj, sizeof Eg91Obj},
      {"UART_RxData", &UART_RxData, sizeof UART_RxData},
      {"UART_RxDropped", &UART_RxDropped, sizeof UART_RxDropped},
      {"huart1", &huart1, sizeof huart1},
      {"hlpuart1", &hlpuart1, sizeof hlpuart1},
      {"hrtc", &hrtc, sizeof hrtc},
  };
  size_t total = 0;
  for (const Global& g : kGlobals) {
    std::memset(g.address, 0xA5, g.size);
    total += g.size;
  }
  EXPECT_GE(sim::FirmwareBssSize(), total) << "the firmware's .bss was not gathered";

  test::PowerOnReset();

  for (const Global& g : kGlobals) {
    SCOPED_TRACE(g.name);
    const auto* bytes = static_cast<const unsigned char*>(g.address);
    EXPECT_TRUE(std::all_of(bytes, bytes + g.size, [](unsigned char b) { return b == 0; }));
  }
}

}  // namespace
