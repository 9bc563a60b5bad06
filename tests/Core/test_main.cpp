// The firmware's run sequence from reset, the fatal stop behind every set-up step, and the
// clock, RTC, cache and interrupt configuration those steps leave behind.
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "gpio.h"
#include "icache.h"
#include "main.h"
#include "tests/support/fixture.h"

namespace {

using test::board;
using test::BoardTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A vendor record seen as its 32-bit fields in declaration order, so that a whole record can be
// compared against the values it must carry and a mismatch names the field's position.
template <typename T>
std::array<uint32_t, sizeof(T) / sizeof(uint32_t)> Words(const T& record) {
  static_assert(sizeof(T) % sizeof(uint32_t) == 0 && std::has_unique_object_representations_v<T>,
                "only records made of 32-bit fields");
  std::array<uint32_t, sizeof(T) / sizeof(uint32_t)> words{};
  std::memcpy(words.data(), &record, sizeof(T));
  return words;
}

using CallRecord = std::pair<std::string_view, std::array<uint32_t, 3>>;

// The vendor calls recorded so far, with their arguments.
std::vector<CallRecord> Calls() {
  std::vector<CallRecord> out;
  for (const sim::Call& c : board().mcu.calls) {
    out.emplace_back(c.name, c.args);
  }
  return out;
}

bool ModemEverEnabled() {
  return std::any_of(
      board().recorder.pin_edges.begin(), board().recorder.pin_edges.end(),
      [](const sim::PinEdge& e) { return e.signal == sim::Signal::kModemEnable && e.level == 1; });
}

// Runs the firmware from reset with a generous bound on device time, so that a firmware or board
// that never parks fails the test instead of hanging it. Without a modem on the link the three
// attempts take about 21 minutes.
sim::Ending RunBounded() {
  board().scheduler.SetTimeLimit(3600 * sim::kSecond);
  return sim::RunFirmware();
}

// ----- the whole run

// One attempt against a modem that never answers: nothing to identify, and no operator.
constexpr std::string_view kSilentAttempt =
    "Fail to AT SYNC, after several attempts\r\n"
    "Module Name: \r\nProduct ID: \r\nFW Version: \r\nIMEI: \r\nICCID: \r\n"
    "\r\n >>> Module AT Communication Error with the Device\r\n"
    " >>> Device might be disconnected or wrongly connected\r\n\r\n"
    "Cellular Operator: \rFailed to get the current cellular operator name\r\n\r\n";

const std::string kNoNetworkConsole = std::string(" --- QUECTEL EG91 Power Up ---\r\n") +
                                      std::string(kSilentAttempt) + std::string(kSilentAttempt) +
                                      std::string(kSilentAttempt) +
                                      "No Network Connection Available -- Proceed to Mode 2\r\n"
                                      " --- QUECTEL EG91 Shut Down --- \r\n"
                                      "LTE TEST DONE\r\n";

TEST_F(BoardTest, RunWithoutNetworkReportsPowersDownAndIdlesWithInterruptsOn) {
  EXPECT_EQ(RunBounded(), sim::Ending::kIdle);

  // Exact equality also proves that nothing is printed after the closing line.
  EXPECT_EQ(board().terminal.text, kNoNetworkConsole);
  EXPECT_FALSE(board().mcu.Primask());
  // The idle loop leaves the tick and the modem link's reception running.
  EXPECT_TRUE(board().mcu.SysTickRunning());
  EXPECT_TRUE(board().mcu.Nvic(USART1_IRQn).enabled);
  EXPECT_TRUE(board().mcu.usart1.rx_armed);
  EXPECT_TRUE(ModemEverEnabled());
}

TEST_F(BoardTest, SetUpStepsRunInOrderBeforeTheModemIsSwitchedOn) {
  ASSERT_EQ(RunBounded(), sim::Ending::kIdle);

  // One call that marks each step, with its first argument, up to the modem's enable line.
  constexpr std::string_view kMarkers[] = {"HAL_Init",
                                           "HAL_RCC_ClockConfig",
                                           "HAL_GPIO_WritePin",
                                           "HAL_RCCEx_PeriphCLKConfig",
                                           "HAL_UART_Receive_IT",
                                           "HAL_RTC_Init",
                                           "HAL_ICACHE_Enable"};
  std::vector<std::pair<std::string_view, uint32_t>> steps;
  for (const sim::Call& c : board().mcu.calls) {
    if (c.name == "HAL_GPIO_WritePin" && c.args[1] == GPIO_PIN_4 && c.args[2] == GPIO_PIN_SET) {
      steps.emplace_back("modem enable", 0);
      break;
    }
    if (std::find(std::begin(kMarkers), std::end(kMarkers), c.name) != std::end(kMarkers)) {
      steps.emplace_back(c.name, c.args[0]);
    }
  }
  using Step = std::pair<std::string_view, uint32_t>;
  EXPECT_THAT(steps, ElementsAre(Step{"HAL_Init", 0},                       // 1
                                 Step{"HAL_RCC_ClockConfig", 0x3F},         // 2
                                 Step{"HAL_GPIO_WritePin", 1},              // 3: port B, all low
                                 Step{"HAL_RCCEx_PeriphCLKConfig", 0x200},  // 4: LPUART1
                                 Step{"HAL_RCCEx_PeriphCLKConfig", 0x1},    // 5: USART1
                                 Step{"HAL_UART_Receive_IT", 1},            //    reception armed
                                 Step{"HAL_RTC_Init", 0},                   // 6
                                 Step{"HAL_RCCEx_PeriphCLKConfig", 0x4000},
                                 Step{"HAL_ICACHE_Enable", 0},  // 7
                                 Step{"modem enable", 0}));     // 8
}

TEST_F(BoardTest, OnlyTickModemLinkAndSemaphoreInterruptsAreEnabled) {
  ASSERT_EQ(RunBounded(), sim::Ending::kIdle);

  std::vector<int> enabled;
  for (int irq = 0; irq < 128; ++irq) {
    if (board().mcu.Nvic(static_cast<IRQn_Type>(irq)).enabled) {
      enabled.push_back(irq);
    }
  }
  EXPECT_THAT(enabled, ElementsAre(46, 68));  // USART1, HSEM; RTC and LPUART1 stay off

  const sim::NvicLine& tick = board().mcu.Nvic(SysTick_IRQn);
  EXPECT_TRUE(tick.enabled);
  EXPECT_EQ(tick.preempt, 15U);
  EXPECT_EQ(tick.sub, 0U);
  for (const IRQn_Type irq : {USART1_IRQn, HSEM_IRQn}) {
    SCOPED_TRACE(static_cast<int>(irq));
    EXPECT_EQ(board().mcu.Nvic(irq).preempt, 0U);
    EXPECT_EQ(board().mcu.Nvic(irq).sub, 0U);
  }
}

// ----- the fatal stop

struct SetUpFailure {
  std::string_view call;
  unsigned nth;  // 0: every call
  std::string_view console;
};

constexpr SetUpFailure kSetUpFailures[] = {
    // Clock tree, before the console exists.
    {"HAL_PWREx_ControlVoltageScaling", 0, ""},
    {"HAL_RCC_OscConfig", 0, ""},
    {"HAL_RCC_ClockConfig", 0, ""},
    // Console port: the first UART set-up.
    {"HAL_RCCEx_PeriphCLKConfig", 1, ""},
    {"HAL_UART_Init", 1, ""},
    {"HAL_UARTEx_SetTxFifoThreshold", 1, ""},
    {"HAL_UARTEx_SetRxFifoThreshold", 1, ""},
    {"HAL_UARTEx_DisableFifoMode", 1, ""},
    // Modem link: the second. Nothing has been printed yet, so the console stays empty.
    {"HAL_RCCEx_PeriphCLKConfig", 2, ""},
    {"HAL_UART_Init", 2, ""},
    {"HAL_UARTEx_SetTxFifoThreshold", 2, ""},
    {"HAL_UARTEx_SetRxFifoThreshold", 2, ""},
    {"HAL_UARTEx_DisableFifoMode", 2, ""},
    // RTC: its kernel clock is the third selection.
    {"HAL_RTC_Init", 0, ""},
    {"HAL_RCCEx_PeriphCLKConfig", 3, ""},
    {"HAL_RTCEx_PrivilegeModeSet", 0, ""},
    {"HAL_RTCEx_SetWakeUpTimer", 0, ""},
    // Instruction cache.
    {"HAL_ICACHE_ConfigAssociativityMode", 0, ""},
    {"HAL_ICACHE_Enable", 0, ""},
};

TEST_F(BoardTest, EverySetUpFailureStopsAtOnceSilentlyWithInterruptsMasked) {
  for (const SetUpFailure& c : kSetUpFailures) {
    SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth));
    test::PowerOnReset();
    board().mcu.Fail(c.call, c.nth);

    EXPECT_EQ(RunBounded(), sim::Ending::kFatal);
    EXPECT_TRUE(board().mcu.Primask());
    EXPECT_EQ(board().terminal.text, c.console);
    EXPECT_FALSE(ModemEverEnabled());

    // The failed call is the last thing the firmware asked of the vendor layer before masking
    // interrupts, and nothing follows the mask.
    const std::vector<sim::Call>& calls = board().mcu.calls;
    ASSERT_GE(calls.size(), 2U);
    EXPECT_EQ(calls.back().name, "__disable_irq");
    EXPECT_EQ(calls[calls.size() - 2].name, c.call);
    EXPECT_EQ(board().mcu.CallsOf(c.call).size(), std::max(c.nth, 1U));
    EXPECT_EQ(board().mcu.CallsOf("__disable_irq").size(), 1U);
  }
}

// Guards the table above: every failable call that steps 2-7 make has its row.
TEST_F(BoardTest, SetUpFailureTableCoversEveryFailableSetUpCall) {
  ASSERT_EQ(RunBounded(), sim::Ending::kIdle);

  // Set-up ends where the test begins: the modem's enable line going high.
  const auto& calls = board().mcu.calls;
  const auto setup_end = std::find_if(calls.begin(), calls.end(), [](const sim::Call& c) {
    return c.name == "HAL_GPIO_WritePin" && c.args[0] == 1 && c.args[1] == GPIO_PIN_4 &&
           c.args[2] == GPIO_PIN_SET;
  });
  ASSERT_NE(setup_end, calls.end());

  const auto& failable = sim::kFailableNames;
  std::map<std::string_view, unsigned> counts;
  for (auto it = calls.begin(); it != setup_end; ++it) {
    // HAL_Init is step 1, and the arming of reception reports back to main, which ignores it.
    if (it->name == "HAL_Init" || it->name == "HAL_UART_Receive_IT" ||
        std::find(std::begin(failable), std::end(failable), it->name) == std::end(failable)) {
      continue;
    }
    const unsigned nth = ++counts[it->name];
    const bool covered =
        std::any_of(std::begin(kSetUpFailures), std::end(kSetUpFailures), [&](const auto& f) {
          return f.call == it->name && (f.nth == nth || (f.nth == 0 && nth == 1));
        });
    EXPECT_TRUE(covered) << it->name << " #" << nth << " has no failure case";
  }
  EXPECT_FALSE(counts.empty());
}

// ----- clock tree and tick

// Moves time on one millisecond at a time and checks that each brings exactly one tick.
void ExpectOneTickPerMillisecond(int milliseconds) {
  const uint32_t start = board().mcu.Tick();
  for (int i = 1; i <= milliseconds; ++i) {
    test::Wait(sim::kMillisecond);
    ASSERT_EQ(board().mcu.Tick() - start, static_cast<uint32_t>(i)) << "after " << i << " ms";
  }
}

TEST_F(BoardTest, SystemClockRunsAt64MHzAndKeepsTheMillisecondTick) {
  ASSERT_EQ(HAL_Init(), HAL_OK);
  // The reset clock: 16 MHz.
  EXPECT_EQ(board().mcu.SysTickReload(), 15999U);
  EXPECT_EQ(board().mcu.SysTickPeriod(), sim::kMillisecond);
  EXPECT_EQ(board().mcu.Nvic(SysTick_IRQn).preempt, 15U);
  ExpectOneTickPerMillisecond(5);

  board().mcu.calls.clear();
  const uint32_t tick_before = board().mcu.Tick();
  const sim::Nanos time_before = test::Now();
  SystemClock_Config();

  // Regulator range 1 before the clock goes up, then oscillators, then the switch.
  EXPECT_THAT(Calls(), ElementsAre(CallRecord{"HAL_PWREx_ControlVoltageScaling", {0x10000, 0, 0}},
                                   CallRecord{"HAL_RCC_OscConfig", {9, 0, 0}},
                                   CallRecord{"HAL_RCC_ClockConfig", {0x3F, 3, 1}}));

  const auto& clocks = board().mcu.clocks;
  EXPECT_EQ(clocks.sysclk, 64000000U);
  EXPECT_EQ(clocks.hclk, 64000000U);
  EXPECT_EQ(clocks.pclk1, 64000000U);
  EXPECT_EQ(clocks.pclk2, 64000000U);
  EXPECT_EQ(clocks.pclk7, 64000000U);
  EXPECT_EQ(clocks.hclk5, 32000000U);
  EXPECT_EQ(clocks.flash_latency, 1U);
  EXPECT_EQ(clocks.voltage_scaling, 0x10000U);
  // HSE and LSI on, PLL1 from HSE: 32 MHz / 2 * 8 / 2 on P, Q and R.
  EXPECT_EQ(Words(clocks.osc),
            (std::array<uint32_t, 16>{9, 0x10000, 0, 0, 0, 0, 0x4000000, 0,  // oscillators
                                      2, 3, 2, 8, 2, 2, 2, 0}));             // PLL1
  // SYSCLK from PLL1, every bus undivided except AHB5, halved.
  EXPECT_EQ(Words(clocks.clk), (std::array<uint32_t, 8>{0x3F, 3, 0, 0, 0, 0, 4, 0}));

  // Re-timed for the new clock: still one tick per millisecond, still the lowest priority.
  EXPECT_EQ(board().mcu.SysTickReload(), 63999U);
  EXPECT_EQ(board().mcu.SysTickPeriod(), sim::kMillisecond);
  EXPECT_EQ(board().mcu.Nvic(SysTick_IRQn).preempt, 15U);
  EXPECT_EQ(board().mcu.Tick() - tick_before, (test::Now() - time_before) / sim::kMillisecond);
  ExpectOneTickPerMillisecond(5);
  const uint32_t second_start = board().mcu.Tick();
  test::Wait(sim::kSecond);
  EXPECT_EQ(board().mcu.Tick() - second_start, 1000U);
}

TEST_F(BoardTest, VendorStartSetsFourPriorityBitsThenPowerAndSemaphoreSetUp) {
  ASSERT_EQ(HAL_Init(), HAL_OK);

  EXPECT_THAT(Calls(),
              ElementsAre(CallRecord{"HAL_Init", {0, 0, 0}},
                          CallRecord{"HAL_NVIC_SetPriorityGrouping", {NVIC_PRIORITYGROUP_4, 0, 0}},
                          CallRecord{"HAL_RCC_GateEnable", {RCC_GATE_PWR, 0, 0}},
                          CallRecord{"HAL_RCC_GateEnable", {RCC_GATE_HSEM, 0, 0}},
                          CallRecord{"HAL_NVIC_SetPriority", {68, 0, 0}},
                          CallRecord{"HAL_NVIC_EnableIRQ", {68, 0, 0}}));
  EXPECT_EQ(board().mcu.PriorityGrouping(), NVIC_PRIORITYGROUP_4);
  EXPECT_TRUE(board().mcu.clocks.gates[RCC_GATE_PWR]);
  EXPECT_TRUE(board().mcu.clocks.gates[RCC_GATE_HSEM]);
  EXPECT_TRUE(board().mcu.Nvic(HSEM_IRQn).enabled);
}

// ----- RTC

TEST_F(BoardTest, RtcCountsFromLsiWithWakeUpTimerAndNoPrivilegedParts) {
  MX_RTC_Init();

  EXPECT_THAT(Calls(), ElementsAre(CallRecord{"HAL_RTC_Init", {0, 0, 0}},
                                   CallRecord{"HAL_RCCEx_PeriphCLKConfig", {0x4000, 0, 0}},
                                   CallRecord{"HAL_RCC_GateEnable", {RCC_GATE_RTCAPB, 0, 0}},
                                   CallRecord{"HAL_RTCEx_PrivilegeModeSet", {0, 0, 0}},
                                   CallRecord{"HAL_RTCEx_SetWakeUpTimer", {0, 0, 0}}));

  // 24-hour, prescalers 127 and 255, output off with only its type bit set, BCD calendar.
  constexpr std::array<uint32_t, 10> kInit{0, 127, 255, 0, 0, 0, 0x40000000, 0, 0, 0};
  EXPECT_EQ(hrtc.Instance, RTC);
  EXPECT_EQ(Words(hrtc.Init), kInit);
  ASSERT_TRUE(board().mcu.rtc.initialised);
  EXPECT_EQ(Words(board().mcu.rtc.init), kInit);

  ASSERT_TRUE(board().mcu.rtc.privilege_set);
  EXPECT_EQ(Words(board().mcu.rtc.privilege), (std::array<uint32_t, 7>{}));
  EXPECT_TRUE(board().mcu.rtc.wakeup_running);
  EXPECT_EQ(board().mcu.rtc.wakeup_counter, 0U);
  EXPECT_EQ(board().mcu.rtc.wakeup_clock, 0U);
}

TEST_F(BoardTest, RtcMspInitActsOnlyForTheRtc) {
  struct Case {
    const char* what;
    RTC_TypeDef* instance;
    bool acts;
  };
  const Case kCases[] = {
      {"the RTC", RTC, true},
      {"a zeroed handle", nullptr, false},
      {"the block next to the RTC",
       reinterpret_cast<RTC_TypeDef*>(reinterpret_cast<uintptr_t>(RTC) + 0x400), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::PowerOnReset();
    RTC_HandleTypeDef handle{};
    handle.Instance = c.instance;

    HAL_RTC_MspInit(&handle);

    if (c.acts) {
      // LSI as the RTC's kernel clock first, then its bus clock.
      EXPECT_THAT(Calls(), ElementsAre(CallRecord{"HAL_RCCEx_PeriphCLKConfig", {0x4000, 0, 0}},
                                       CallRecord{"HAL_RCC_GateEnable", {RCC_GATE_RTCAPB, 0, 0}}));
      ASSERT_EQ(board().mcu.clocks.periph.size(), 1U);
      EXPECT_EQ(Words(board().mcu.clocks.periph[0]),
                (std::array<uint32_t, 4>{0x4000, 0, 0, 0x200}));
      EXPECT_TRUE(board().mcu.clocks.gates[RCC_GATE_RTCAPB]);
    } else {
      EXPECT_THAT(board().mcu.calls, IsEmpty());
      EXPECT_THAT(board().mcu.clocks.periph, IsEmpty());
      EXPECT_FALSE(board().mcu.clocks.gates[RCC_GATE_RTCAPB]);
    }
  }
}

// ----- instruction cache

TEST_F(BoardTest, IcacheBecomesDirectMappedThenOnAndCannotBeSetUpTwice) {
  board().mcu.icache.associativity = ICACHE_2WAYS;  // the chip's reset state

  MX_ICACHE_Init();
  EXPECT_THAT(Calls(), ElementsAre(CallRecord{"HAL_ICACHE_ConfigAssociativityMode", {0, 0, 0}},
                                   CallRecord{"HAL_ICACHE_Enable", {0, 0, 0}}));
  EXPECT_EQ(board().mcu.icache.associativity, ICACHE_1WAY);
  EXPECT_TRUE(board().mcu.icache.enabled);
  EXPECT_FALSE(board().mcu.Primask());

  // With the cache on, the associativity is refused: the fatal stop, before enabling again.
  EXPECT_EQ(test::Parks(MX_ICACHE_Init), sim::Ending::kFatal);
  EXPECT_TRUE(board().mcu.Primask());
  ASSERT_GE(board().mcu.calls.size(), 2U);
  EXPECT_EQ(board().mcu.calls.back().name, "__disable_irq");
  EXPECT_EQ(board().mcu.calls[board().mcu.calls.size() - 2].name,
            "HAL_ICACHE_ConfigAssociativityMode");
  EXPECT_EQ(board().mcu.CallsOf("HAL_ICACHE_Enable").size(), 1U);
}

}  // namespace
