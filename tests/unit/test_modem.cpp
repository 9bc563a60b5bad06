// The EG91 stand-in seen from the board: its power key and enable line, its boot lines, and its
// AT port's line discipline, echo, result code forms and reply timing.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fixture.h"
#include "gpio.h"
#include "stand_in.h"
#include "timeline.h"

namespace {

using modem::PowerState;
using sim::board;
using sim::kMillisecond;
using sim::kSecond;
using sim::Nanos;

const Nanos kBaud115200Char = sim::BitTimes(10, 115200);

// The control lines and the modem link set up as the firmware does, and a stand-in wired to them.
class StandInTest : public test::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    Restart();
  }

  // A board fresh from reset with a new stand-in running `scenario`.
  void Restart(modem::Scenario scenario = modem::Scenario()) {
    modem_.reset();
    test::PowerOnReset();
    MX_GPIO_Init();
    ASSERT_EQ(MX_USART1_UART_Init(), 0);
    modem_ = std::make_unique<modem::StandIn>(std::move(scenario));
    modem_->Attach();
    heard_ = 0;
  }

  static void Drive(uint16_t pin, bool high) {
    HAL_GPIO_WritePin(GPIOB, pin, high ? GPIO_PIN_SET : GPIO_PIN_RESET);
  }

  // Holds the power key for `hold` and lets it go; returns when it was pressed.
  static Nanos Press(Nanos hold) {
    Drive(modem::kPowerKeyPin, true);
    const Nanos pressed = board().Now();
    test::Wait(hold);
    Drive(modem::kPowerKeyPin, false);
    return pressed;
  }

  // The whole boot report of the scenario, framed.
  std::string BootReport() const {
    std::string out;
    for (const std::string& line : modem_->scenario().power.boot_lines) {
      out += "\r\n" + line + "\r\n";
    }
    return out;
  }

  Nanos BootDuration() const {
    const auto& power = modem_->scenario().power;
    return power.boot_time + power.boot_lines.size() * power.boot_line_spacing;
  }

  // Switches the stand-in on as the firmware does and waits until its boot report is out.
  void Boot() {
    Drive(modem::kEnablePin, true);
    Press(550 * kMillisecond);
    test::Wait(BootDuration() + 100 * kMillisecond);
    ASSERT_TRUE(modem_->booted());
    ASSERT_EQ(Heard(), BootReport());
  }

  static void Type(std::string_view text) {
    std::string bytes(text);
    ASSERT_EQ(LTE_UART_SendData(reinterpret_cast<uint8_t*>(bytes.data()),
                                static_cast<uint16_t>(bytes.size())),
              0);
  }

  // The characters that arrived from the modem since the last call.
  std::vector<sim::UartChar> HeardChars() {
    std::vector<sim::UartChar> out;
    const auto& chars = board().uart_chars;
    for (; heard_ < chars.size(); ++heard_) {
      if (chars[heard_].signal == sim::Signal::kUsart1Rx) {
        out.push_back(chars[heard_]);
      }
    }
    return out;
  }

  std::string Heard() {
    std::string out;
    for (const sim::UartChar& c : HeardChars()) {
      out.push_back(static_cast<char>(c.value));
    }
    return out;
  }

  // Types `text` and returns everything the modem says within the next 300 ms.
  std::string Exchange(std::string_view text) {
    Type(text);
    test::Wait(300 * kMillisecond);
    return Heard();
  }

  std::unique_ptr<modem::StandIn> modem_;
  size_t heard_ = 0;
};

// ----- power

TEST_F(StandInTest, SwitchesOnOnlyAfterTheKeyIsHeld500MsWithTheEnableLineHigh) {
  struct Case {
    const char* name;
    Nanos enable_after;  // from the key press; kNever keeps the enable line low
    Nanos hold;
    bool switches_on;
  };
  constexpr Nanos kNever = ~Nanos{0};
  constexpr Case kCases[] = {
      {"499 ms", 0, 499 * kMillisecond, false},
      {"500 ms", 0, 500 * kMillisecond, true},
      // Still held long after switching on: that hold does not count as a power-down press.
      {"3 s", 0, 3 * kSecond, true},
      {"enable line low", kNever, 2 * kSecond, false},
      // The press counts from the moment both lines are high.
      {"enable raised 300 ms into a 799 ms press", 300 * kMillisecond, 799 * kMillisecond, false},
      {"enable raised 300 ms into an 800 ms press", 300 * kMillisecond, 800 * kMillisecond, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Restart();
    if (c.enable_after == 0) {
      Drive(modem::kEnablePin, true);
    }
    Drive(modem::kPowerKeyPin, true);
    const Nanos pressed = board().Now();
    if (c.enable_after != 0 && c.enable_after != kNever) {
      test::Wait(c.enable_after);
      Drive(modem::kEnablePin, true);
    }
    test::Wait(pressed + c.hold - board().Now());
    Drive(modem::kPowerKeyPin, false);
    test::Wait(BootDuration() + kSecond);

    EXPECT_EQ(modem_->power(), c.switches_on ? PowerState::kOn : PowerState::kOff);
    const std::vector<sim::UartChar> heard = HeardChars();
    if (!c.switches_on) {
      EXPECT_TRUE(heard.empty());
      continue;
    }
    // Boot report 5 s after switching on, which is when the lines had been up 500 ms.
    std::string text;
    for (const sim::UartChar& ch : heard) {
      text.push_back(static_cast<char>(ch.value));
    }
    EXPECT_EQ(text, BootReport());
    ASSERT_FALSE(heard.empty());
    const Nanos both_high = c.enable_after == 0 ? pressed : pressed + c.enable_after;
    EXPECT_EQ(heard.front().t, both_high + 500 * kMillisecond + 5 * kSecond);
  }
}

TEST_F(StandInTest, PowersDownAfterAKeyPressOf650MsThenFallsSilent) {
  struct Case {
    Nanos hold;
    bool powers_down;
  };
  constexpr Case kCases[] = {
      {649 * kMillisecond, false},
      {650 * kMillisecond, true},
      {2 * kSecond, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.hold / kMillisecond) + " ms");
    Restart();
    Boot();
    const Nanos pressed = Press(c.hold);
    test::Wait(kSecond);

    const std::vector<sim::UartChar> heard = HeardChars();
    if (!c.powers_down) {
      EXPECT_EQ(modem_->power(), PowerState::kOn);
      EXPECT_TRUE(heard.empty());
      EXPECT_EQ(Exchange("AT\r"), "AT\r\r\nOK\r\n");
      continue;
    }
    EXPECT_EQ(modem_->power(), PowerState::kOff);
    std::string text;
    for (const sim::UartChar& ch : heard) {
      text.push_back(static_cast<char>(ch.value));
    }
    EXPECT_EQ(text, modem::kPoweredDown);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front().t, pressed + 650 * kMillisecond);
    EXPECT_EQ(Exchange("AT\r"), "");

    // Off for good: nothing of the modem keeps the board from going idle.
    const auto ending = test::Parks([] {
      for (int i = 0; i < 100; ++i) {
        board().WaitForInterrupt();
      }
    });
    EXPECT_EQ(ending, sim::Ending::kIdle);
  }
}

TEST_F(StandInTest, DroppingTheEnableLineCutsTheModemOffMidLine) {
  Drive(modem::kEnablePin, true);
  const Nanos pressed = Press(550 * kMillisecond);
  // Three characters into "\r\nRDY\r\n".
  test::Wait(pressed + 5500 * kMillisecond + 3 * kBaud115200Char + 1 - board().Now());
  Drive(modem::kEnablePin, false);
  test::Wait(5 * kSecond);

  EXPECT_EQ(modem_->power(), PowerState::kOff);
  EXPECT_EQ(Heard(), "\r\nRD");  // the fourth character was already on the wire

  // Power back and the key pressed again: a full boot from the start.
  Drive(modem::kEnablePin, true);
  Press(550 * kMillisecond);
  test::Wait(BootDuration() + 100 * kMillisecond);
  EXPECT_EQ(Heard(), BootReport());
}

// ----- boot

TEST_F(StandInTest, BootLinesComeAtTheScenariosTimesInItsOrder) {
  struct Case {
    const char* name;
    Nanos boot_time;
    std::vector<std::string> lines;
    Nanos spacing;
  };
  const modem::Scenario::Power defaults;
  const Case kCases[] = {
      {"defaults", defaults.boot_time, defaults.boot_lines, defaults.boot_line_spacing},
      {"quick, reordered", 2 * kSecond, {"+CPIN: READY", "RDY"}, 50 * kMillisecond},
      {"none", kSecond, {}, 0},
  };
  EXPECT_EQ(defaults.boot_time, 5 * kSecond);
  EXPECT_EQ(defaults.boot_lines,
            (std::vector<std::string>{"RDY", "+CFUN: 1", "+CPIN: READY", "+QUSIM: 1",
                                      "+QIND: SMS DONE", "+QIND: PB DONE"}));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    modem::Scenario scenario;
    scenario.power.boot_time = c.boot_time;
    scenario.power.boot_lines = c.lines;
    scenario.power.boot_line_spacing = c.spacing;
    Restart(scenario);
    Drive(modem::kEnablePin, true);
    const Nanos on = Press(550 * kMillisecond) + 500 * kMillisecond;
    test::Wait(c.boot_time + 10 * kSecond);

    const std::vector<sim::UartChar> heard = HeardChars();
    size_t at = 0;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      SCOPED_TRACE(c.lines[i]);
      const std::string framed = "\r\n" + c.lines[i] + "\r\n";
      ASSERT_GE(heard.size(), at + framed.size());
      EXPECT_EQ(heard[at].t, on + c.boot_time + i * c.spacing);
      for (size_t k = 0; k < framed.size(); ++k) {
        EXPECT_EQ(static_cast<char>(heard[at + k].value), framed[k]);
      }
      at += framed.size();
    }
    EXPECT_EQ(heard.size(), at);
  }
}

TEST_F(StandInTest, IgnoresCommandsUntilBootedAndStartsEachSessionWithEchoAndVerboseCodes) {
  Drive(modem::kEnablePin, true);
  const Nanos on = Press(550 * kMillisecond) + 500 * kMillisecond;
  test::Wait(on + 4600 * kMillisecond - board().Now());
  EXPECT_EQ(Exchange("AT\r"), "");
  test::Wait(2 * kSecond);
  EXPECT_EQ(Heard(), BootReport());  // and no late reply either

  EXPECT_EQ(Exchange("ATE0V0+CMEE=2\r"), "ATE0V0+CMEE=2\r0\r");
  Press(700 * kMillisecond);
  test::Wait(kSecond);
  EXPECT_EQ(Heard(), modem::kPoweredDown);

  Press(550 * kMillisecond);
  test::Wait(BootDuration() + 100 * kMillisecond);
  EXPECT_EQ(Heard(), BootReport());
  EXPECT_EQ(Exchange("AT+CMEE=7\r"), "AT+CMEE=7\r\r\nERROR\r\n");
}

// ----- the AT port

TEST_F(StandInTest, LineDisciplineEchoResultCodeFormsAndErrorModes) {
  struct Step {
    std::string send;
    std::string expect;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case kCases[] = {
      {"echo is on after boot; the LF after CR is neither echoed nor a line",
       {{"AT\r\n", "AT\r\r\nOK\r\n"}, {"AT\r", "AT\r\r\nOK\r\n"}}},
      {"a line typed in pieces", {{"A", "A"}, {"t", "t"}, {"\r\n", "\r\r\nOK\r\n"}}},
      {"ATE0 stops the echo, ATE1 brings it back",
       {{"ATE0\r\n", "ATE0\r\r\nOK\r\n"},
        {"AT\r\n", "\r\nOK\r\n"},
        {"ATE1\r\n", "\r\nOK\r\n"},
        {"AT\r\n", "AT\r\r\nOK\r\n"}}},
      {"a bare CR is no command", {{"ATE0\r", "ATE0\r\r\nOK\r\n"}, {"\r\n", ""}}},
      {"ATV0: numeric codes, from its own reply on; ATV1 back to words",
       {{"ATE0\r", "ATE0\r\r\nOK\r\n"},
        {"ATV0\r", "0\r"},
        {"AT+QNOPE\r", "4\r"},
        {"AT+CMEE?\r", "+CMEE: 0\r\n0\r"},
        {"ATV1\r", "\r\nOK\r\n"},
        {"AT\r", "\r\nOK\r\n"}}},
      {"AT+CMEE=0: a failure reads ERROR",
       {{"ATE0\r", "ATE0\r\r\nOK\r\n"},
        {"AT+CMEE=0\r", "\r\nOK\r\n"},
        {"AT+CMEE=3\r", "\r\nERROR\r\n"}}},
      {"AT+CMEE=1: its number",
       {{"ATE0\r", "ATE0\r\r\nOK\r\n"},
        {"AT+CMEE=1\r", "\r\nOK\r\n"},
        {"AT+CMEE=3\r", "\r\n+CME ERROR: 50\r\n"},
        {"ATV0\r", "0\r"},
        {"AT+CMEE=3\r", "+CME ERROR: 50\r"}}},
      {"AT+CMEE=2: its text",
       {{"ATE0\r", "ATE0\r\r\nOK\r\n"},
        {"AT+CMEE=2\r", "\r\nOK\r\n"},
        {"AT+CMEE=3\r", "\r\n+CME ERROR: incorrect parameters\r\n"},
        {"AT+CMEE?\r", "\r\n+CMEE: 2\r\n\r\nOK\r\n"},
        {"AT+CMEE=?\r", "\r\n+CMEE: (0-2)\r\n\r\nOK\r\n"}}},
      {"commands it does not know answer plain ERROR whatever AT+CMEE says",
       {{"ATE0+CMEE=2\r", "ATE0+CMEE=2\r\r\nOK\r\n"},
        {"AT+QNOPE\r", "\r\nERROR\r\n"},
        {"HELLO\r", "\r\nERROR\r\n"},
        {"ATE2\r", "\r\nERROR\r\n"},
        {"AT+CMEE\r", "\r\nERROR\r\n"},
        {"AT+\r", "\r\nERROR\r\n"},
        {"A\r", "\r\nERROR\r\n"}}},
      {"a line runs its commands in turn and stops at the first failure",
       {{"ate0 \r", "ate0 \r\r\nERROR\r\n"},  // the space is no command; E0 has run
        {"AT+CMEE=1;+CMEE?\r", "\r\n+CMEE: 1\r\n\r\nOK\r\n"},
        {"ATE1+QNOPE;V0\r", "\r\nERROR\r\n"},
        {"AT\r", "AT\r\r\nOK\r\n"}}},
      {"a line too long to hold is an error",
       {{"ATE0\r", "ATE0\r\r\nOK\r\n"},
        {"AT", ""},
        {std::string(2000, 'E'), ""},
        {"\r", "\r\nERROR\r\n"},
        {"AT\r", "\r\nOK\r\n"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Restart();
    Boot();
    for (const Step& step : c.steps) {
      SCOPED_TRACE(sim::Escape(step.send).substr(0, 40));
      EXPECT_EQ(sim::Escape(Exchange(step.send)), sim::Escape(step.expect));
    }
  }
}

TEST_F(StandInTest, ReplyStartsAfterTheLatencyOfItsCommandAndRunsAtTheLineRate) {
  modem::Scenario scenario;
  scenario.latency.standard = 7 * kMillisecond;
  scenario.latency.commands = {{"AT+CMEE", 120 * kMillisecond}, {"AT+CMEE?", 300 * kMillisecond}};
  struct Case {
    std::string command;
    bool echo;
    uint32_t baud;
    Nanos latency;
  };
  const Case kCases[] = {
      {"AT\r", false, 115200, 7 * kMillisecond},
      {"AT+CMEE=1\r", false, 115200, 120 * kMillisecond},
      {"AT+CMEE?\r", false, 115200, 300 * kMillisecond},  // the longest matching prefix wins
      {"at+cmee?\r", false, 115200, 300 * kMillisecond},  // whatever the case
      {"AT+CMEE?\r", false, 9600, 300 * kMillisecond},
      // Counted from the CR, not from the end of its echo.
      {"AT+CMEE?\r", true, 115200, 300 * kMillisecond},
      {"AT\r", true, 9600, 7 * kMillisecond},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(sim::Escape(c.command) + (c.echo ? " echoed" : "") + " at " +
                 std::to_string(c.baud));
    Restart(scenario);
    Boot();
    if (!c.echo) {
      ASSERT_EQ(Exchange("ATE0\r"), "ATE0\r\r\nOK\r\n");
    }
    ASSERT_EQ(LTE_UART_SetBaudrate(c.baud), 0);

    Type(c.command);
    const Nanos line_end = board().Now();  // the CR's stop bit
    test::Wait(kSecond);
    std::vector<sim::UartChar> heard = HeardChars();
    if (c.echo) {
      ASSERT_GE(heard.size(), c.command.size());
      // Each character comes back as soon as it has arrived.
      EXPECT_EQ(heard[c.command.size() - 1].t, line_end);
      heard.erase(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(c.command.size()));
    }
    ASSERT_GE(heard.size(), 6U);
    EXPECT_EQ(heard.front().t, line_end + c.latency);
    for (size_t i = 1; i < heard.size(); ++i) {
      EXPECT_EQ(heard[i].t - heard[i - 1].t, sim::BitTimes(10, c.baud)) << "character " << i;
      EXPECT_EQ(heard[i].baud, c.baud);
    }
  }
}

}  // namespace
