// The console port, the modem link and its receive ring buffer, on the simulated board.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fixture.h"

namespace {

using test::board;

constexpr size_t kSlots = RX_BUFFER_SIZE;
constexpr size_t kMostUnread = RX_BUFFER_SIZE - 1;
constexpr uint32_t kNoTimeout = 0xFFFFFFFFU;

// "name(a,b,c)" for every recorded call whose name is in `names`, in call order: compact enough
// to compare a whole set-up sequence with one expectation.
std::string Show(std::string_view name, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
  return std::string(name) + "(" + std::to_string(a) + "," + std::to_string(b) + "," +
         std::to_string(c) + ")";
}

std::vector<std::string> Trace(std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  for (const sim::Call& call : board().mcu.calls) {
    if (std::find(names.begin(), names.end(), call.name) != names.end()) {
      out.push_back(Show(call.name, call.args[0], call.args[1], call.args[2]));
    }
  }
  return out;
}

// Everything the reader can take right now.
std::string ReadAll() {
  std::string out;
  uint8_t byte = 0;
  for (size_t i = 0; i <= kSlots && LTE_UART_ReceiveSingleData(&byte) == 0; ++i) {
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

// Bytes that differ from their neighbours, so that a lost, repeated or swapped byte shows.
std::string Pattern(size_t n, unsigned seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>((i + seed) % 251);
  }
  return s;
}

// Moves both indices to `slot` the way the driver would: bytes arrive and are read.
void AdvanceIndicesTo(size_t slot) {
  if (slot == 0) {
    return;
  }
  test::ModemSends(Pattern(slot, 100));
  ASSERT_EQ(ReadAll().size(), slot);
  ASSERT_EQ(UART_RxData.head, slot);
  ASSERT_EQ(UART_RxData.tail, slot);
}

std::vector<uint8_t> SentOn(sim::Signal signal) {
  std::vector<uint8_t> out;
  for (const sim::UartChar& c : board().recorder.uart_chars) {
    if (c.signal == signal) {
      out.push_back(c.value);
    }
  }
  return out;
}

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

class UsartTest : public test::BoardTest {};

// The modem link set up as main leaves it: reception armed into slot 0.
class ModemLinkTest : public test::BoardTest {
 protected:
  void SetUp() override {
    test::BoardTest::SetUp();
    ASSERT_EQ(MX_USART1_UART_Init(), 0);
  }
};

// ----- ring buffer

TEST_F(ModemLinkTest, ReplyStraddlingTheEndOfTheArrayIsDeliveredInOrder) {
  constexpr std::string_view kReply = "\r\n+CSQ: 23,99\r\n\r\nOK\r\n";
  struct Case {
    size_t start;   // slot the reply's first byte lands in
    uint16_t tail;  // write index once the reply is in
  };
  const Case kCases[] = {
      {kSlots - kReply.size(), 0},  // ends in the last slot: the write index wraps to 0
      {kSlots - 10, static_cast<uint16_t>(kReply.size() - 10)},
      {kSlots - 1, static_cast<uint16_t>(kReply.size() - 1)},  // only the first byte at the end
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "reply starts in slot " << c.start);
    test::PowerOnReset();
    ASSERT_EQ(MX_USART1_UART_Init(), 0);
    ASSERT_NO_FATAL_FAILURE(AdvanceIndicesTo(c.start));

    test::ModemSends(kReply);
    EXPECT_EQ(UART_RxData.tail, c.tail);
    const size_t before_end = kSlots - c.start;
    EXPECT_EQ(
        std::string_view(reinterpret_cast<const char*>(&UART_RxData.data[c.start]), before_end),
        kReply.substr(0, before_end));
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(&UART_RxData.data[0]), c.tail),
              kReply.substr(before_end));

    EXPECT_EQ(ReadAll(), kReply);
    EXPECT_EQ(UART_RxData.head, c.tail);  // the read side wrapped too
    EXPECT_EQ(UART_RxDropped, 0U);
  }
}

TEST_F(ModemLinkTest, HoldsAndDeliversTheMostUnreadBytesInOrder) {
  const std::string sent = Pattern(kMostUnread);
  test::ModemSends(sent);
  EXPECT_EQ(UART_RxData.tail, kMostUnread);
  EXPECT_EQ(UART_RxData.head, 0);
  EXPECT_EQ(ReadAll(), sent);
  EXPECT_EQ(UART_RxDropped, 0U);
}

TEST_F(ModemLinkTest, EmptyReadFailsAndLeavesTheDestinationAlone) {
  struct Case {
    const char* when;
    std::string_view sent_before;
  };
  const Case kCases[] = {
      {"nothing received yet", ""},
      {"everything read", "OK\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.when);
    test::ModemSends(c.sent_before);
    EXPECT_EQ(ReadAll(), c.sent_before);
    const uint16_t head = UART_RxData.head;
    uint8_t byte = 0x5A;
    EXPECT_EQ(LTE_UART_ReceiveSingleData(&byte), -1);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(UART_RxData.head, head);
  }
}

TEST_F(ModemLinkTest, FlushZeroesEveryByteAndBothIndices) {
  test::ModemSends(Pattern(40, 1));
  uint8_t byte = 0;
  ASSERT_EQ(LTE_UART_ReceiveSingleData(&byte), 0);

  LTE_UART_FlushBuffer();

  EXPECT_TRUE(std::all_of(std::begin(UART_RxData.data), std::end(UART_RxData.data),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(UART_RxData.tail, 0);
  EXPECT_EQ(UART_RxData.head, 0);
  byte = 0x5A;
  EXPECT_EQ(LTE_UART_ReceiveSingleData(&byte), -1);
  EXPECT_EQ(byte, 0x5A);
}

TEST_F(ModemLinkTest, SecondSetUpDropsUnreadBytesAndRestartsAtSlotZero) {
  test::ModemSends("abc");
  ASSERT_EQ(UART_RxData.tail, 3);

  ASSERT_EQ(MX_USART1_UART_Init(), 0);
  EXPECT_EQ(UART_RxData.tail, 0);
  EXPECT_EQ(UART_RxData.head, 0);
  EXPECT_EQ(ReadAll(), "");
  EXPECT_EQ(UART_RxData.data[1], 'b');  // dropped, not cleared

  test::ModemSends("X");
  EXPECT_EQ(UART_RxData.data[0], 'X');
  EXPECT_EQ(UART_RxData.tail, 1);
  EXPECT_EQ(ReadAll(), "X");

  // The vendor wires a handle once: clocks, pins and interrupt were not set up again.
  EXPECT_EQ(board().mcu.CallsOf("HAL_UART_Init").size(), 2U);
  EXPECT_EQ(board().mcu.clocks.periph.size(), 1U);
  EXPECT_EQ(board().mcu.CallsOf("HAL_GPIO_Init").size(), 2U);
  EXPECT_EQ(board().mcu.CallsOf("HAL_NVIC_SetPriority").size(), 1U);
  EXPECT_EQ(board().mcu.CallsOf("HAL_NVIC_EnableIRQ").size(), 1U);
  EXPECT_EQ(board().mcu.CallsOf("HAL_RCC_GateEnable").size(), 3U);
}

// ----- the limit: a reader 1499 bytes behind

TEST_F(ModemLinkTest, FullBufferDropsNewBytesAndKeepsEveryUnreadOne) {
  struct Case {
    size_t start;  // where both indices stand when the flood begins
    size_t extra;  // bytes beyond what the buffer can hold
  };
  const Case kCases[] = {{0, 1}, {0, 25}, {1, 3}, {750, 2}, {kSlots - 1, 4}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << ", extra " << c.extra);
    test::PowerOnReset();
    ASSERT_EQ(MX_USART1_UART_Init(), 0);
    ASSERT_NO_FATAL_FAILURE(AdvanceIndicesTo(c.start));

    const std::string flood = Pattern(kMostUnread + c.extra, 7);
    test::ModemSends(flood);
    EXPECT_EQ(UART_RxDropped, c.extra);
    EXPECT_EQ(UART_RxData.head, c.start);
    EXPECT_EQ(UART_RxData.tail, (c.start + kMostUnread) % kSlots);

    EXPECT_EQ(ReadAll(), flood.substr(0, kMostUnread));

    // Drained: the link stores again, and nothing more is counted as dropped.
    test::ModemSends("OK\r\n");
    EXPECT_EQ(ReadAll(), "OK\r\n");
    EXPECT_EQ(UART_RxDropped, c.extra);
  }
}

TEST_F(ModemLinkTest, OneFreedSlotTakesTheNextByteBehindTheUnreadOnes) {
  const std::string flood = Pattern(kMostUnread + 2, 3);
  test::ModemSends(flood);
  ASSERT_EQ(UART_RxDropped, 2U);

  uint8_t byte = 0;
  ASSERT_EQ(LTE_UART_ReceiveSingleData(&byte), 0);
  EXPECT_EQ(byte, static_cast<uint8_t>(flood[0]));

  test::ModemSends("Z");
  test::ModemSends("Y");  // no room again
  EXPECT_EQ(UART_RxDropped, 3U);
  EXPECT_EQ(ReadAll(), flood.substr(1, kMostUnread - 1) + "Z");
}

// ----- port set-up

TEST_F(UsartTest, BothPortsAreSetUpWithTheBoardsSettings) {
  MX_LPUART1_UART_Init();
  ASSERT_EQ(MX_USART1_UART_Init(), 0);
  EXPECT_EQ(hlpuart1.Instance, LPUART1);
  EXPECT_EQ(huart1.Instance, USART1);

  using Get = uint32_t (*)(const UART_HandleTypeDef&);
  struct Field {
    const char* name;
    Get get;
    uint32_t console;
    uint32_t modem;
  };
  const Field kFields[] = {
      {"BaudRate", [](const UART_HandleTypeDef& h) { return h.Init.BaudRate; }, 115200, 115200},
      {"WordLength", [](const UART_HandleTypeDef& h) { return h.Init.WordLength; }, 0, 0},
      {"StopBits", [](const UART_HandleTypeDef& h) { return h.Init.StopBits; }, 0, 0},
      {"Parity", [](const UART_HandleTypeDef& h) { return h.Init.Parity; }, 0, 0},
      {"Mode", [](const UART_HandleTypeDef& h) { return h.Init.Mode; }, 0xC, 0xC},
      {"HwFlowCtl", [](const UART_HandleTypeDef& h) { return h.Init.HwFlowCtl; }, 0, 0},
      {"OverSampling", [](const UART_HandleTypeDef& h) { return h.Init.OverSampling; }, 0, 0},
      {"OneBitSampling", [](const UART_HandleTypeDef& h) { return h.Init.OneBitSampling; }, 0, 0},
      {"ClockPrescaler", [](const UART_HandleTypeDef& h) { return h.Init.ClockPrescaler; }, 0, 0},
      {"AdvFeatureInit", [](const UART_HandleTypeDef& h) { return h.AdvancedInit.AdvFeatureInit; },
       0, 0},
      {"FifoMode", [](const UART_HandleTypeDef& h) { return h.FifoMode; }, 0, 0},
  };
  for (const Field& f : kFields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.get(hlpuart1), f.console);
    EXPECT_EQ(f.get(huart1), f.modem);
  }

  // What reached the peripherals: one interrupt per received byte, no FIFO.
  for (const sim::UartPort* port : {&board().mcu.lpuart1, &board().mcu.usart1}) {
    SCOPED_TRACE(port == &board().mcu.lpuart1 ? "LPUART1" : "USART1");
    EXPECT_TRUE(port->configured);
    EXPECT_EQ(port->baud, 115200U);
    EXPECT_EQ(port->tx_fifo_threshold, 0U);
    EXPECT_EQ(port->rx_fifo_threshold, 0U);
    EXPECT_FALSE(port->fifo_enabled);
  }
  EXPECT_FALSE(board().mcu.lpuart1.rx_armed);  // the console never receives
  EXPECT_TRUE(board().mcu.usart1.rx_armed);
  EXPECT_EQ(huart1.pRxBuffPtr, &UART_RxData.data[0]);
}

void InitConsole() { MX_LPUART1_UART_Init(); }
void InitModemLink() { (void)MX_USART1_UART_Init(); }

TEST_F(UsartTest, SetUpCallsComeInOrder) {
  const std::vector<std::string> kPort = {
      Show("HAL_UART_Init", 115200), Show("HAL_UARTEx_SetTxFifoThreshold", 0),
      Show("HAL_UARTEx_SetRxFifoThreshold", 0), Show("HAL_UARTEx_DisableFifoMode")};
  std::vector<std::string> modem = kPort;
  modem.push_back(Show("HAL_UART_Receive_IT", 1));
  struct Case {
    const char* port;
    void (*init)();
    std::vector<std::string> calls;
  };
  const Case kCases[] = {{"console", InitConsole, kPort}, {"modem link", InitModemLink, modem}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.port);
    test::PowerOnReset();
    c.init();
    EXPECT_EQ(
        Trace({"HAL_UART_Init", "HAL_UARTEx_SetTxFifoThreshold", "HAL_UARTEx_SetRxFifoThreshold",
               "HAL_UARTEx_DisableFifoMode", "HAL_UART_Receive_IT"}),
        c.calls);
  }
}

TEST_F(UsartTest, ModemLinkSetUpReportsTheArmingResult) {
  board().mcu.Fail("HAL_UART_Receive_IT");
  int8_t result = 0;
  EXPECT_EQ(test::Parks([&] { result = MX_USART1_UART_Init(); }), std::nullopt);
  EXPECT_EQ(result, int8_t{HAL_ERROR});
}

TEST_F(UsartTest, EachPortIsWiredOnceInOrder) {
  struct Pin {
    int port;  // 0: GPIOA, 1: GPIOB
    unsigned number;
  };
  struct Case {
    const char* port;
    void (*init)();
    RCC_PeriphCLKInitTypeDef kernel_clock;
    std::vector<std::string> calls;
    Pin pins[2];
    uint32_t alternate;
    bool interrupt;
  };
  const Case kCases[] = {
      {"console",
       InitConsole,
       {RCC_PERIPHCLK_LPUART1, 0, RCC_LPUART1CLKSOURCE_PCLK7, 0},
       {Show("HAL_RCCEx_PeriphCLKConfig", 0x200), Show("HAL_RCC_GateEnable", RCC_GATE_LPUART1),
        Show("HAL_RCC_GateEnable", RCC_GATE_GPIOB), Show("HAL_RCC_GateEnable", RCC_GATE_GPIOA),
        Show("HAL_GPIO_Init", 1, GPIO_PIN_11, GPIO_MODE_AF_PP),
        Show("HAL_GPIO_Init", 0, GPIO_PIN_10, GPIO_MODE_AF_PP)},
       {{1, 11}, {0, 10}},
       8,
       false},
      {"modem link",
       InitModemLink,
       {RCC_PERIPHCLK_USART1, RCC_USART1CLKSOURCE_PCLK2, 0, 0},
       {Show("HAL_RCCEx_PeriphCLKConfig", 0x1), Show("HAL_RCC_GateEnable", RCC_GATE_USART1),
        Show("HAL_RCC_GateEnable", RCC_GATE_GPIOB), Show("HAL_RCC_GateEnable", RCC_GATE_GPIOA),
        Show("HAL_GPIO_Init", 1, GPIO_PIN_12, GPIO_MODE_AF_PP),
        Show("HAL_GPIO_Init", 0, GPIO_PIN_8, GPIO_MODE_AF_PP),
        Show("HAL_NVIC_SetPriority", USART1_IRQn, 0, 0), Show("HAL_NVIC_EnableIRQ", USART1_IRQn)},
       {{1, 12}, {0, 8}},
       7,
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.port);
    test::PowerOnReset();
    c.init();
    EXPECT_EQ(Trace({"HAL_RCCEx_PeriphCLKConfig", "HAL_RCC_GateEnable", "HAL_GPIO_Init",
                     "HAL_NVIC_SetPriority", "HAL_NVIC_EnableIRQ"}),
              c.calls);

    ASSERT_EQ(board().mcu.clocks.periph.size(), 1U);
    const RCC_PeriphCLKInitTypeDef& clk = board().mcu.clocks.periph[0];
    EXPECT_EQ(clk.PeriphClockSelection, c.kernel_clock.PeriphClockSelection);
    EXPECT_EQ(clk.Usart1ClockSelection, c.kernel_clock.Usart1ClockSelection);
    EXPECT_EQ(clk.Lpuart1ClockSelection, c.kernel_clock.Lpuart1ClockSelection);
    EXPECT_EQ(clk.RTCClockSelection, 0U);

    for (const Pin& pin : c.pins) {
      SCOPED_TRACE(testing::Message() << "P" << (pin.port == 0 ? 'A' : 'B') << pin.number);
      const sim::GpioPort& port = board().mcu.gpio[static_cast<size_t>(pin.port)];
      ASSERT_TRUE(port.configured[pin.number]);
      const GPIO_InitTypeDef& cfg = port.config[pin.number];
      EXPECT_EQ(cfg.Mode, GPIO_MODE_AF_PP);
      EXPECT_EQ(cfg.Pull, GPIO_NOPULL);
      EXPECT_EQ(cfg.Speed, GPIO_SPEED_FREQ_LOW);
      EXPECT_EQ(cfg.Alternate, c.alternate);
    }

    const sim::NvicLine& line = board().mcu.Nvic(USART1_IRQn);
    EXPECT_EQ(line.enabled, c.interrupt);
    EXPECT_EQ(line.preempt, 0U);
    EXPECT_EQ(line.sub, 0U);
  }
}

TEST_F(UsartTest, DeInitReleasesClockPinsAndInterruptButNotThePortClocks) {
  struct Case {
    const char* port;
    void (*init)();
    UART_HandleTypeDef* handle;
    std::vector<std::string> calls;
  };
  const Case kCases[] = {
      {"console",
       InitConsole,
       &hlpuart1,
       {Show("HAL_RCC_GateDisable", RCC_GATE_LPUART1), Show("HAL_GPIO_DeInit", 1, GPIO_PIN_11),
        Show("HAL_GPIO_DeInit", 0, GPIO_PIN_10)}},
      {"modem link",
       InitModemLink,
       &huart1,
       {Show("HAL_RCC_GateDisable", RCC_GATE_USART1), Show("HAL_GPIO_DeInit", 1, GPIO_PIN_12),
        Show("HAL_GPIO_DeInit", 0, GPIO_PIN_8), Show("HAL_NVIC_DisableIRQ", USART1_IRQn)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.port);
    test::PowerOnReset();
    c.init();
    board().mcu.calls.clear();
    ASSERT_EQ(HAL_UART_DeInit(c.handle), HAL_OK);
    EXPECT_EQ(Trace({"HAL_RCC_GateDisable", "HAL_RCC_GateEnable", "HAL_GPIO_DeInit",
                     "HAL_GPIO_Init", "HAL_NVIC_DisableIRQ", "HAL_NVIC_EnableIRQ"}),
              c.calls);
    EXPECT_TRUE(board().mcu.clocks.gates[RCC_GATE_GPIOA]);
    EXPECT_TRUE(board().mcu.clocks.gates[RCC_GATE_GPIOB]);
    EXPECT_FALSE(board().mcu.Nvic(USART1_IRQn).enabled);
  }
}

TEST_F(UsartTest, OtherInstancesAreNotWired) {
  UART_HandleTypeDef other = {};
  other.Instance = reinterpret_cast<USART_TypeDef*>(0x40004400UL);
  HAL_UART_MspInit(&other);
  HAL_UART_MspDeInit(&other);
  EXPECT_TRUE(board().mcu.calls.empty());
  EXPECT_TRUE(board().mcu.clocks.periph.empty());
}

// ----- failures during set-up

TEST_F(UsartTest, EverySetUpFailureStopsAtTheFailingCall) {
  struct Case {
    const char* port;
    void (*before)();  // what ran fine earlier, or null
    void (*init)();
    std::string_view fail;
    unsigned nth;
  };
  const Case kCases[] = {
      {"console", nullptr, InitConsole, "HAL_UART_Init", 0},
      {"console", nullptr, InitConsole, "HAL_RCCEx_PeriphCLKConfig", 0},
      {"console", nullptr, InitConsole, "HAL_UARTEx_SetTxFifoThreshold", 0},
      {"console", nullptr, InitConsole, "HAL_UARTEx_SetRxFifoThreshold", 0},
      {"console", nullptr, InitConsole, "HAL_UARTEx_DisableFifoMode", 0},
      {"modem link", nullptr, InitModemLink, "HAL_UART_Init", 0},
      {"modem link", nullptr, InitModemLink, "HAL_RCCEx_PeriphCLKConfig", 0},
      {"modem link", nullptr, InitModemLink, "HAL_UARTEx_SetTxFifoThreshold", 0},
      {"modem link", nullptr, InitModemLink, "HAL_UARTEx_SetRxFifoThreshold", 0},
      {"modem link", nullptr, InitModemLink, "HAL_UARTEx_DisableFifoMode", 0},
      // The driver sets the link up again at every modem start-up; the same rule holds.
      {"modem link again", InitModemLink, InitModemLink, "HAL_UART_Init", 2},
      {"modem link again", InitModemLink, InitModemLink, "HAL_UARTEx_DisableFifoMode", 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.port << ": " << c.fail);
    test::PowerOnReset();
    // Armed before anything runs, so that `nth` counts from the first call.
    board().mcu.Fail(c.fail, c.nth);
    if (c.before != nullptr) {
      c.before();
    }

    EXPECT_EQ(test::Parks(c.init), sim::Ending::kFatal);
    EXPECT_TRUE(board().mcu.Primask());

    // Nothing but the fatal stop follows the call that failed.
    const auto& calls = board().mcu.calls;
    const auto failed = std::find_if(calls.rbegin(), calls.rend(),
                                     [&](const sim::Call& call) { return call.name == c.fail; });
    ASSERT_NE(failed, calls.rend());
    std::vector<std::string_view> after;
    for (auto it = failed.base(); it != calls.end(); ++it) {
      after.push_back(it->name);
    }
    EXPECT_EQ(after, std::vector<std::string_view>{"__disable_irq"});
  }
}

// ----- sending

TEST_F(UsartTest, ConsoleHookSendsStandardOutputAndErrorByteByByte) {
  constexpr size_t kRejected = static_cast<size_t>(-1);
  struct Case {
    int handle;
    std::string_view text;
    bool transmit_fails;
    size_t result;
    std::string_view console;
    size_t transmits;
  };
  const Case kCases[] = {
      {1, "AT\r\n", false, 4, "AT\r\n", 4},
      {2, "error\r\n", false, 7, "error\r\n", 7},
      {0, "x", false, kRejected, "", 0},
      {3, "x", false, kRejected, "", 0},
      {1, "", false, 0, "", 0},
      // A console that cannot send is not the caller's problem: the count is still the size.
      {1, "abc", true, 3, "", 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "handle " << c.handle << ", \"" << c.text << "\""
                                    << (c.transmit_fails ? ", transmit fails" : ""));
    test::PowerOnReset();
    MX_LPUART1_UART_Init();
    if (c.transmit_fails) {
      board().mcu.Fail("HAL_UART_Transmit");
    }
    EXPECT_EQ(
        __write(c.handle, reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size()),
        c.result);
    EXPECT_EQ(board().terminal.text, c.console);
    EXPECT_TRUE(SentOn(sim::Signal::kModemLinkTx).empty());
    const auto transmits = board().mcu.CallsOf("HAL_UART_Transmit");
    ASSERT_EQ(transmits.size(), c.transmits);
    for (const sim::Call& call : transmits) {
      EXPECT_EQ(call.args[0], 1U);  // size
      EXPECT_EQ(call.args[1], kNoTimeout);
    }
  }
}

TEST_F(UsartTest, ModemLinkSendReportsSuccessNotACount) {
  struct Case {
    const char* what;
    bool link_set_up;
    const char* data;  // null: no buffer
    uint16_t length;
    bool transmit_fails;
    int16_t result;
    std::string_view on_wire;
  };
  const Case kCases[] = {
      {"command", true, "AT+CSQ\r", 7, false, 0, "AT+CSQ\r"},
      {"one byte", true, "A", 1, false, 0, "A"},
      {"first part of a buffer", true, "ATE0\rXX", 5, false, 0, "ATE0\r"},
      {"length 0", true, "AT\r", 0, false, -1, ""},
      {"no buffer", true, nullptr, 3, false, -1, ""},
      {"transmit fails", true, "AT\r", 3, true, -1, ""},
      {"link not set up", false, "AT\r", 3, false, -1, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::PowerOnReset();
    if (c.link_set_up) {
      ASSERT_EQ(MX_USART1_UART_Init(), 0);
    }
    if (c.transmit_fails) {
      board().mcu.Fail("HAL_UART_Transmit");
    }
    std::string buffer = c.data != nullptr ? c.data : "";
    uint8_t* data = c.data != nullptr ? reinterpret_cast<uint8_t*>(buffer.data()) : nullptr;

    EXPECT_EQ(LTE_UART_SendData(data, c.length), c.result);
    EXPECT_EQ(SentOn(sim::Signal::kModemLinkTx), Bytes(c.on_wire));
    EXPECT_TRUE(board().terminal.text.empty());
    const auto transmits = board().mcu.CallsOf("HAL_UART_Transmit");
    ASSERT_EQ(transmits.size(), 1U);
    EXPECT_EQ(transmits[0].args[0], c.length);
    EXPECT_EQ(transmits[0].args[1], kNoTimeout);
  }
}

// ----- baud-rate change

TEST_F(ModemLinkTest, BaudRateChangeRecreatesThePortAndRestartsAtSlotZero) {
  test::ModemSends("xyz");
  uint8_t byte = 0;
  ASSERT_EQ(LTE_UART_ReceiveSingleData(&byte), 0);
  UART_HandleTypeDef expected = huart1;
  expected.Init.BaudRate = 9600;
  board().mcu.calls.clear();

  EXPECT_EQ(LTE_UART_SetBaudrate(9600), 0);

  EXPECT_EQ(
      Trace({"HAL_UART_DeInit", "HAL_RCC_GateDisable", "HAL_NVIC_DisableIRQ", "HAL_UART_Init",
             "HAL_RCCEx_PeriphCLKConfig", "HAL_RCC_GateEnable", "HAL_NVIC_EnableIRQ",
             "HAL_UART_Receive_IT"}),
      (std::vector<std::string>{
          Show("HAL_UART_DeInit"), Show("HAL_RCC_GateDisable", RCC_GATE_USART1),
          Show("HAL_NVIC_DisableIRQ", USART1_IRQn), Show("HAL_UART_Init", 9600),
          Show("HAL_RCCEx_PeriphCLKConfig", RCC_PERIPHCLK_USART1),
          Show("HAL_RCC_GateEnable", RCC_GATE_USART1), Show("HAL_RCC_GateEnable", RCC_GATE_GPIOB),
          Show("HAL_RCC_GateEnable", RCC_GATE_GPIOA), Show("HAL_NVIC_EnableIRQ", USART1_IRQn),
          Show("HAL_UART_Receive_IT", 1)}));
  EXPECT_EQ(board().mcu.CallsOf("HAL_GPIO_DeInit").size(), 2U);
  EXPECT_EQ(board().mcu.CallsOf("HAL_GPIO_Init").size(), 2U);

  // Every other setting kept.
  EXPECT_EQ(std::memcmp(&huart1.Init, &expected.Init, sizeof expected.Init), 0);
  EXPECT_EQ(huart1.AdvancedInit.AdvFeatureInit, expected.AdvancedInit.AdvFeatureInit);
  EXPECT_EQ(board().mcu.usart1.baud, 9600U);
  EXPECT_TRUE(board().mcu.Nvic(USART1_IRQn).enabled);
  EXPECT_EQ(UART_RxData.tail, 0);
  EXPECT_EQ(UART_RxData.head, 0);

  board().wiring.modem_link().Send('Q');
  test::Wait(sim::BitTimes(10, 9600) + sim::kMicrosecond);
  EXPECT_EQ(UART_RxData.data[0], 'Q');
  EXPECT_EQ(ReadAll(), "Q");
  EXPECT_EQ(board().recorder.uart_chars.back().baud, 9600U);
}

// The de-initialisation the driver is handed: the modem link down, its clock and interrupt off;
// a refusal of the vendor layer is a failure of the operation.
TEST_F(ModemLinkTest, DeInitTakesTheModemLinkDownAndReportsARefusal) {
  EXPECT_EQ(LTE_UART_DeInit(), 0);
  EXPECT_FALSE(board().mcu.usart1.configured);
  EXPECT_FALSE(board().mcu.Nvic(USART1_IRQn).enabled);

  ASSERT_EQ(MX_USART1_UART_Init(), 0);
  board().mcu.Fail("HAL_UART_DeInit");
  EXPECT_EQ(LTE_UART_DeInit(), -1);
}

TEST_F(UsartTest, FailedBaudRateChangeReportsAndLeavesTheIndices) {
  // Armed before the first set-up so that the count of HAL_UART_Init calls starts there.
  board().mcu.Fail("HAL_UART_Init", 2);
  ASSERT_EQ(MX_USART1_UART_Init(), 0);
  test::ModemSends("xyz");
  uint8_t byte = 0;
  ASSERT_EQ(LTE_UART_ReceiveSingleData(&byte), 0);
  board().mcu.calls.clear();

  int8_t result = 0;
  EXPECT_EQ(test::Parks([&] { result = LTE_UART_SetBaudrate(9600); }), std::nullopt);
  EXPECT_EQ(result, int8_t{-1});
  EXPECT_EQ(board().mcu.CallsOf("HAL_UART_Init").size(), 1U);
  EXPECT_EQ(UART_RxData.tail, 3);
  EXPECT_EQ(UART_RxData.head, 1);
  EXPECT_TRUE(board().mcu.CallsOf("HAL_UART_Receive_IT").empty());
  EXPECT_EQ(ReadAll(), "yz");
}

// ----- overrun

TEST_F(ModemLinkTest, OverrunEndsReceptionUntilTheLinkIsSetUpAgain) {
  struct Case {
    std::string_view while_masked;
    std::string_view read_after_unmask;
    bool still_receiving;
  };
  const Case kCases[] = {
      {"A", "A", true},  // one byte waits in the receiver and is taken late
      {"AB", "", false},
      {"ABC", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.while_masked.size() << " bytes while masked");
    test::PowerOnReset();
    ASSERT_EQ(MX_USART1_UART_Init(), 0);

    __disable_irq();
    test::ModemSends(c.while_masked);
    __enable_irq();
    EXPECT_EQ(ReadAll(), c.read_after_unmask);

    test::ModemSends("OK\r\n");
    EXPECT_EQ(ReadAll(), c.still_receiving ? "OK\r\n" : "");

    ASSERT_EQ(MX_USART1_UART_Init(), 0);
    test::ModemSends("RDY\r\n");
    EXPECT_EQ(ReadAll(), "RDY\r\n");
  }
}

}  // namespace
