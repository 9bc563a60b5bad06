// The EG91 stand-in seen from the board: its power key and enable line, its boot lines, its AT
// port's line discipline, echo, result code forms and reply timing, the command set the driver
// uses as scenarios shape it, and the overrides and faults a scenario can add.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/escape.h"
#include "Modem/scenario_loader.h"
#include "Modem/stand_in.h"
#include "gpio.h"
#include "tests/support/fixture.h"

namespace {

using modem::PowerState;
using sim::kMillisecond;
using sim::kSecond;
using sim::Nanos;
using test::board;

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
    modem_ = std::make_unique<modem::StandIn>(board().scheduler, board().wiring.Modem(),
                                              std::move(scenario));
    modem_->Attach();
    heard_ = test::ModemOutput();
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
    test::DriveModemLine(LTE_ENABLE_Pin, true);
    test::PressPowerKey(550 * kMillisecond);
    test::Wait(BootDuration() + 100 * kMillisecond);
    ASSERT_TRUE(modem_->booted());
    ASSERT_EQ(heard_.NewText(), BootReport());
  }

  // Types `text` and returns everything the modem says within the next 300 ms.
  std::string Exchange(std::string_view text) {
    test::TypeOnModemLink(text);
    test::Wait(300 * kMillisecond);
    return heard_.NewText();
  }

  // Types `text` and returns everything the modem says within `wait`.
  std::string ExchangeFor(std::string_view text, Nanos wait) {
    test::TypeOnModemLink(text);
    test::Wait(wait);
    return heard_.NewText();
  }

  // Boots a stand-in running `scenario` and sets it up as the driver does: no echo, verbose,
  // numeric CME errors.
  void BootForDriver(modem::Scenario scenario) {
    Restart(std::move(scenario));
    Boot();
    ASSERT_EQ(Exchange("ATE0\r"), "ATE0\r\r\nOK\r\n");
    ASSERT_EQ(Exchange("AT+CMEE=1\r"), "\r\nOK\r\n");
  }

  // Full functionality, then long enough for the default network to register the module for
  // circuit- and packet-switched service.
  void Register() {
    ASSERT_EQ(Exchange("AT+CFUN=1\r"), "\r\nOK\r\n");
    test::Wait(4 * kSecond);
  }

  // Each step of a case: wait `after` (from the step before), type `send` (with its CR) and
  // expect `expect` within the next `within`.
  struct Step {
    Nanos after;
    std::string send;
    std::string expect;
    Nanos within = 300 * kMillisecond;
  };
  void RunSteps(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.send);
      test::Wait(step.after);
      EXPECT_EQ(sim::Escape(ExchangeFor(step.send + "\r", step.within)), sim::Escape(step.expect));
    }
  }

  // A table case: the defaults changed by `set`, the modem booted as the driver finds it, then
  // the steps.
  struct ScenarioCase {
    const char* name;
    std::function<void(modem::Scenario*)> set;
    std::vector<Step> steps;
  };
  // With `registered`, each case starts on a module registered as Register() leaves it.
  template <size_t N>
  void RunScenarioCases(const ScenarioCase (&cases)[N], bool registered = false) {
    for (const ScenarioCase& c : cases) {
      SCOPED_TRACE(c.name);
      modem::Scenario scenario;
      c.set(&scenario);
      BootForDriver(scenario);
      if (registered) {
        Register();
      }
      RunSteps(c.steps);
    }
  }

  std::unique_ptr<modem::StandIn> modem_;
  test::ModemOutput heard_;
};

// The framed information lines and OK of a verbose reply.
std::string Reply(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (const std::string_view line : lines) {
    out += "\r\n" + std::string(line) + "\r\n";
  }
  return out + "\r\nOK\r\n";
}

std::string Cme(int number) { return "\r\n+CME ERROR: " + std::to_string(number) + "\r\n"; }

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
      test::DriveModemLine(LTE_ENABLE_Pin, true);
    }
    test::DriveModemLine(LTE_PWRKEY_Pin, true);
    const Nanos pressed = test::Now();
    if (c.enable_after != 0 && c.enable_after != kNever) {
      test::Wait(c.enable_after);
      test::DriveModemLine(LTE_ENABLE_Pin, true);
    }
    test::Wait(pressed + c.hold - test::Now());
    test::DriveModemLine(LTE_PWRKEY_Pin, false);
    test::Wait(BootDuration() + kSecond);

    EXPECT_EQ(modem_->power(), c.switches_on ? PowerState::kOn : PowerState::kOff);
    const std::vector<sim::UartChar> heard = heard_.NewChars();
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
    const Nanos pressed = test::PressPowerKey(c.hold);
    test::Wait(kSecond);

    const std::vector<sim::UartChar> heard = heard_.NewChars();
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

    // Off for good: the modem leaves nothing scheduled that could wake the board again.
    EXPECT_FALSE(board().scheduler.HasEvents());
  }
}

TEST_F(StandInTest, DroppingTheEnableLineCutsTheModemOffMidLine) {
  test::DriveModemLine(LTE_ENABLE_Pin, true);
  const Nanos pressed = test::PressPowerKey(550 * kMillisecond);
  // Three characters into "\r\nRDY\r\n".
  test::Wait(pressed + 5500 * kMillisecond + 3 * kBaud115200Char + 1 - test::Now());
  test::DriveModemLine(LTE_ENABLE_Pin, false);
  test::Wait(5 * kSecond);

  EXPECT_EQ(modem_->power(), PowerState::kOff);
  EXPECT_EQ(heard_.NewText(), "\r\nRD");  // the fourth character was already on the wire

  // Power back and the key pressed again: a full boot from the start.
  test::DriveModemLine(LTE_ENABLE_Pin, true);
  test::PressPowerKey(550 * kMillisecond);
  test::Wait(BootDuration() + 100 * kMillisecond);
  EXPECT_EQ(heard_.NewText(), BootReport());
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
    test::DriveModemLine(LTE_ENABLE_Pin, true);
    const Nanos on = test::PressPowerKey(550 * kMillisecond) + 500 * kMillisecond;
    test::Wait(c.boot_time + 10 * kSecond);

    const std::vector<sim::UartChar> heard = heard_.NewChars();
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
  test::DriveModemLine(LTE_ENABLE_Pin, true);
  const Nanos on = test::PressPowerKey(550 * kMillisecond) + 500 * kMillisecond;
  test::Wait(on + 4600 * kMillisecond - test::Now());
  EXPECT_EQ(Exchange("AT\r"), "");
  test::Wait(2 * kSecond);
  EXPECT_EQ(heard_.NewText(), BootReport());  // and no late reply either

  EXPECT_EQ(Exchange("ATE0V0+CMEE=2\r"), "ATE0V0+CMEE=2\r0\r");
  test::PressPowerKey(700 * kMillisecond);
  test::Wait(kSecond);
  EXPECT_EQ(heard_.NewText(), modem::kPoweredDown);

  test::PressPowerKey(550 * kMillisecond);
  test::Wait(BootDuration() + 100 * kMillisecond);
  EXPECT_EQ(heard_.NewText(), BootReport());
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
       {{"ate0!\r", "ate0!\r\r\nERROR\r\n"},  // the ! is no command; E0 has run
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

    test::TypeOnModemLink(c.command);
    const Nanos line_end = test::Now();  // the CR's stop bit
    test::Wait(kSecond);
    std::vector<sim::UartChar> heard = heard_.NewChars();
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

// ----- the command set

using Sim = modem::Scenario::Sim;

TEST_F(StandInTest, SimStateShapesPinImsiAndIccid) {
  struct Case {
    const char* name;
    Sim::State state;
    Nanos busy;
    std::vector<Step> steps;
  };
  const std::string kImsi = Reply({"515031234567890"});
  const std::string kIccid = Reply({"+ICCID: 8963032325500528071F"});
  const Case kCases[] = {
      {"ready",
       Sim::State::kReady,
       0,
       {{0, "AT+CPIN?", Reply({"+CPIN: READY"})}, {0, "AT+CIMI", kImsi}, {0, "AT+ICCID", kIccid}}},
      {"not inserted",
       Sim::State::kNotInserted,
       0,
       {{0, "AT+CPIN?", Cme(10)}, {0, "AT+CIMI", Cme(10)}, {0, "AT+ICCID", Cme(10)}}},
      // The card's number stays readable while it asks for its PIN.
      {"PIN asked",
       Sim::State::kPin,
       0,
       {{0, "AT+CPIN?", Reply({"+CPIN: SIM PIN"})},
        {0, "AT+CIMI", Cme(11)},
        {0, "AT+ICCID", kIccid}}},
      {"PUK asked", Sim::State::kPuk, 0, {{0, "AT+CPIN?", Reply({"+CPIN: SIM PUK"})}}},
      {"failure", Sim::State::kFailure, 0, {{0, "AT+CPIN?", Cme(13)}, {0, "AT+CIMI", Cme(13)}}},
      {"operation not allowed", Sim::State::kNotAllowed, 0, {{0, "AT+CPIN?", Cme(3)}}},
      // Busy counts from the end of the boot time; the boot report and set-up took ~2 s.
      {"busy for 4 s, then ready",
       Sim::State::kReady,
       4 * kSecond,
       {{0, "AT+CPIN?", Cme(14)},
        {0, "AT+ICCID", Cme(14)},
        {kSecond, "AT+CPIN?", Cme(14)},
        {kSecond, "AT+CPIN?", Reply({"+CPIN: READY"})},
        {0, "AT+CIMI", kImsi}}},
      {"busy, then asking for its PIN",
       Sim::State::kPin,
       2 * kSecond,
       {{0, "AT+CPIN?", Cme(14)}, {kSecond, "AT+CPIN?", Reply({"+CPIN: SIM PIN"})}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    modem::Scenario scenario;
    scenario.sim.state = c.state;
    scenario.sim.busy = c.busy;
    scenario.sim.iccid = "8963032325500528071F";
    BootForDriver(scenario);
    RunSteps(c.steps);
  }
}

TEST_F(StandInTest, IdentityTextsAndPortSettingsAreTheScenarios) {
  struct Case {
    const char* name;
    int rts;
    int cts;
    int baud;
  };
  constexpr Case kCases[] = {
      {"defaults", 0, 0, 115200},
      {"RTS", 2, 0, 921600},
      {"CTS", 0, 2, 0},
      {"both", 2, 2, 9600},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    modem::Scenario scenario;
    if (c.rts != 0 || c.cts != 0) {
      scenario.identity = {
          "Maker", "EG91-E", "EG91EXGAR08A07M1G_01.001.01.001", "123456789012345", c.baud,
          c.rts,   c.cts};
    }
    BootForDriver(scenario);
    const modem::Scenario::Identity& id = modem_->scenario().identity;
    RunSteps({
        {0, "AT+CGMI", Reply({id.manufacturer})},
        {0, "AT+CGMM", Reply({id.model})},
        {0, "AT+CGMR", Reply({id.revision})},
        {0, "AT+CGSN", Reply({id.imei})},
        {0, "AT+IPR?", Reply({"+IPR: " + std::to_string(c.baud)})},
        {0, "AT+IFC?", Reply({"+IFC: " + std::to_string(c.rts) + "," + std::to_string(c.cts)})},
        {0, "AT+CGMI=1", "\r\nERROR\r\n"},
        {0, "AT+IFC=2,2", Cme(4)},
    });
  }
  // The defaults are a Quectel EG91 at 115200 baud without flow control.
  EXPECT_EQ(modem::Scenario().identity.manufacturer, "Quectel");
  EXPECT_EQ(modem::Scenario().identity.model, "EG91");
}

TEST_F(StandInTest, SignalAndRegistrationFollowTheirTimelinesFromFullFunctionality) {
  using modem::Scenario;
  const std::string kCfun = "\r\nOK\r\n";
  const ScenarioCase kCases[] = {
      // The healthy default: searching, then on the home network a few seconds after AT+CFUN=1.
      {"defaults",
       [](Scenario*) {},
       {{0, "AT+CSQ", Reply({"+CSQ: 99,99"})},
        {0, "AT+CFUN=1", kCfun},
        {0, "AT+CREG?", Reply({"+CREG: 0,2"})},
        {0, "AT+CGREG?", Reply({"+CGREG: 0,2"})},
        {0, "AT+COPS?", Reply({"+COPS: 0"})},
        {1500 * kMillisecond, "AT+CSQ", Reply({"+CSQ: 20,99"})},
        {1500 * kMillisecond, "AT+CREG?", Reply({"+CREG: 0,1"})},
        {0, "AT+CGREG?", Reply({"+CGREG: 0,1"})},
        {0, "AT+COPS?", Reply({"+COPS: 0,0,\"SMART\",7"})}}},
      {"mode 2 adds location and access technology once registered; roaming",
       [](Scenario* s) {
         s->registration.mode = 2;
         s->registration.cs = {{0, 2}, {kSecond, 5}};
         s->registration.ps = {{0, 3}};
         s->registration.lac = "00FE";
         s->registration.ci = "1C2D3E";
         s->registration.act = 2;
       },
       {{0, "AT+CFUN=1", kCfun},
        {0, "AT+CREG?", Reply({"+CREG: 2,2"})},
        {kSecond, "AT+CREG?", Reply({"+CREG: 2,5,\"00FE\",\"1C2D3E\",2"})},
        {0, "AT+CGREG?", Reply({"+CGREG: 2,3"})},
        {0, "AT+CGREG=0", "\r\nOK\r\n"},
        {0, "AT+CGREG?", Reply({"+CGREG: 0,3"})},
        {0, "AT+CREG=7", Cme(50)}}},
      {"numeric operator format, and AT+COPS=3,0 back to names",
       [](Scenario* s) {
         s->network_operator.alphanumeric = false;
         s->network_operator.numeric = "51503";
         s->registration.cs = {{0, 1}};
       },
       {{0, "AT+CFUN=1", kCfun},
        {0, "AT+COPS?", Reply({"+COPS: 0,2,\"51503\",7"})},
        {0, "AT+COPS=3,0", "\r\nOK\r\n"},
        {0, "AT+COPS?", Reply({"+COPS: 0,0,\"SMART\",7"})}}},
      {"a sequence of signal values, the last repeating",
       [](Scenario* s) {
         s->signal.sequence = {99, 12, 25};
       },
       {{0, "AT+CSQ", Reply({"+CSQ: 99,99"})},
        {0, "AT+CSQ", Reply({"+CSQ: 12,99"})},
        {0, "AT+CSQ", Reply({"+CSQ: 25,99"})},
        {0, "AT+CSQ", Reply({"+CSQ: 25,99"})}}},
      // The clock starts from the OK of AT+CFUN=1, however long that took.
      {"AT+CFUN=1 slow, then failing",
       [](Scenario* s) {
         s->functionality.delay = 2 * kSecond;
         s->signal.over_time = {{0, 99}, {500 * kMillisecond, 17}};
       },
       {{0, "AT+CFUN=1", "", kSecond},
        {0, "AT+CSQ", kCfun + Reply({"+CSQ: 99,99"}), 1200 * kMillisecond},
        {0, "AT+CSQ", Reply({"+CSQ: 99,99"})},
        {200 * kMillisecond, "AT+CSQ", Reply({"+CSQ: 17,99"})},
        {0, "AT+CFUN?", Reply({"+CFUN: 1"})},
        {0, "AT+CFUN=0", "", kSecond},
        {0, "AT+CSQ", "\r\nOK\r\n" + Reply({"+CSQ: 99,99"}), 2100 * kMillisecond},
        {0, "AT+CREG?", Reply({"+CREG: 0,0"})}}},
      {"AT+CFUN=1 refused",
       [](Scenario* s) { s->functionality.error = 3; },
       {{0, "AT+CFUN=1", Cme(3)}, {0, "AT+CFUN=5", Cme(50)}}},
      // Without a usable SIM there is nothing to register with.
      {"no SIM: never registered",
       [](Scenario* s) { s->sim.state = Sim::State::kNotInserted; },
       {{0, "AT+CFUN=1", kCfun},
        {5 * kSecond, "AT+CREG?", Reply({"+CREG: 0,0"})},
        {0, "AT+COPS?", Reply({"+COPS: 0"})}}},
  };
  RunScenarioCases(kCases);
}

TEST_F(StandInTest, AttachAndOperatorSelectionAnswerAfterTheirDelays) {
  using modem::Scenario;
  struct Case {
    const char* name;
    std::function<void(Scenario*)> set;
    std::string command;
    Nanos delay;  // on top of the 5 ms latency
    std::string reply;
  };
  const Case kCases[] = {
      {"attach", [](Scenario*) {}, "AT+CGATT=1", 500 * kMillisecond, "\r\nOK\r\n"},
      {"attach refused",
       [](Scenario* s) {
         s->attach.delay = 3 * kSecond;
         s->attach.error = 30;
       },
       "AT+CGATT=1", 3 * kSecond, Cme(30)},
      {"automatic selection", [](Scenario*) {}, "AT+COPS=0", 800 * kMillisecond, "\r\nOK\r\n"},
      {"automatic selection, slow and failing",
       [](Scenario* s) {
         s->network_operator.select_delay = 45 * kSecond;
         s->network_operator.select_error = 30;
       },
       "AT+COPS=0", 45 * kSecond, Cme(30)},
      {"the state query takes no time", [](Scenario*) {}, "AT+CGATT?", 0, Reply({"+CGATT: 0"})},
      {"network search before registration: the operator available", [](Scenario*) {}, "AT+COPS=?",
       15 * kSecond, Reply({"+COPS: (1,\"SMART\",\"SMART\",\"51503\",7),,(0-4),(0-2)"})},
      {"network search once registered: the current operator",
       [](Scenario* s) {
         s->registration.cs = {{0, 1}};
         s->network_operator.search_time = 40 * kSecond;
       },
       "AT+COPS=?", 40 * kSecond,
       Reply({"+COPS: (2,\"SMART\",\"SMART\",\"51503\",7),,(0-4),(0-2)"})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    c.set(&scenario);
    BootForDriver(scenario);
    test::TypeOnModemLink(c.command + "\r");
    const Nanos cr = test::Now();
    test::Wait(c.delay + kSecond);
    const std::vector<sim::UartChar> heard = heard_.NewChars();
    std::string text;
    for (const sim::UartChar& ch : heard) {
      text.push_back(static_cast<char>(ch.value));
    }
    EXPECT_EQ(sim::Escape(text), sim::Escape(c.reply));
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front().t, cr + 5 * kMillisecond + c.delay);
  }
}

TEST_F(StandInTest, ContextsAreDefinedConfiguredActivatedAndAddressed) {
  using modem::Scenario;
  const std::string kOk = "\r\nOK\r\n";
  const ScenarioCase kCases[] = {
      // As the driver sends them, the second definition with its blank before the APN.
      {"the driver's sequence",
       [](Scenario*) {},
       {{0, "AT+CGDCONT=1,\"IP\",\"internet\"", kOk},
        {0, "AT+CGDCONT?", Reply({"+CGDCONT: 1,\"IP\",\"internet\",\"0.0.0.0\",0,0,0,0"})},
        {0, "AT+QICSGP=1,1,\"internet\",\"\",\"\",0", kOk},
        {0, "AT+QICSGP=1", Reply({"+QICSGP: 1,\"internet\",\"\",\"\",0"})},
        {0, "AT+CGDCONT=1,\"IP\", \"internet\"", kOk},
        {0, "AT+CGACT?", Reply({"+CGACT: 1,0"})},
        {0, "AT+CGPADDR=1", Reply({"+CGPADDR: 1"})},
        {0, "AT+CGACT=1,1", "", 500 * kMillisecond},
        {0, "AT+CGACT?", kOk + Reply({"+CGACT: 1,1"})},
        {0, "AT+CGPADDR=1", Reply({"+CGPADDR: 1,\"10.84.17.203\""})}}},
      {"every defined context is listed, in order",
       [](Scenario* s) {
         s->pdp.activate_delay = 0;
         s->pdp.address = "10.1.2.3";
       },
       {{0, "AT+CGDCONT=3,\"IPV4V6\",\"ims\"", kOk},
        {0, "AT+CGDCONT=1,\"IP\",\"internet\"", kOk},
        {0, "AT+CGACT=1,3", kOk},
        {0, "AT+CGACT?", Reply({"+CGACT: 1,0", "+CGACT: 3,1"})},
        {0, "AT+CGPADDR", Reply({"+CGPADDR: 1", "+CGPADDR: 3,\"10.1.2.5\""})},
        {0, "AT+CGDCONT=3", kOk},
        {0, "AT+CGDCONT?", Reply({"+CGDCONT: 1,\"IP\",\"internet\",\"0.0.0.0\",0,0,0,0"})}}},
      {"activation refused",
       [](Scenario* s) {
         s->pdp.activate_delay = 100 * kMillisecond;
         s->pdp.activate_error = 30;
       },
       {{0, "AT+CGDCONT=1,\"IP\",\"internet\"", kOk},
        {0, "AT+CGACT=1,1", Cme(30)},
        {0, "AT+CGACT?", Reply({"+CGACT: 1,0"})}}},
      {"malformed parameters",
       [](Scenario*) {},
       {{0, "AT+CGDCONT=17,\"IP\",\"x\"", Cme(50)},
        {0, "AT+CGDCONT=1,\"X25\",\"x\"", Cme(50)},
        {0, "AT+CGDCONT=1,\"IP\",\"unclosed", Cme(50)},
        {0, "AT+CGACT=1,2", Cme(50)},  // context 2 is not defined
        {0, "AT+QICSGP=1,4,\"internet\"", Cme(50)},
        {0, "AT+CGDCONT?", kOk}}},
  };
  RunScenarioCases(kCases, /*registered=*/true);
}

// A subscription for one APN: the activation takes its usual time, then a context defined for any
// other APN is refused with 133 and stays inactive.
TEST_F(StandInTest, ActivationIsRefusedForAContextOfAnotherApnThanTheSubscriptions) {
  using modem::Scenario;
  const std::string kOk = "\r\nOK\r\n";
  const auto globe = [](Scenario* s) { s->pdp.apn = "internet.globe.com.ph"; };
  const ScenarioCase kCases[] = {
      {"the same APN in another case",
       [](Scenario* s) { s->pdp.apn = "Internet.GLOBE.com.ph"; },
       {{0, "AT+CGDCONT=1,\"IP\", \"internet.globe.com.PH\"", kOk},
        {0, "AT+CGACT=1,1", "", 500 * kMillisecond},
        {0, "AT+CGACT?", kOk + Reply({"+CGACT: 1,1"})},
        {0, "AT+CGPADDR=1", Reply({"+CGPADDR: 1,\"10.84.17.203\""})}}},
      {"another APN, refused only after the activation delay",
       globe,
       {{0, "AT+CGDCONT=1,\"IP\",\"internet\"", kOk},
        {0, "AT+CGACT=1,1", "", 500 * kMillisecond},
        {0, "AT+CGACT?", Cme(133) + Reply({"+CGACT: 1,0"})},
        {0, "AT+CGPADDR=1", Reply({"+CGPADDR: 1"})}}},
      {"an APN the subscription's only starts with",
       [](Scenario* s) {
         s->pdp.apn = "internet";
         s->pdp.activate_delay = 0;
       },
       {{0, "AT+CGDCONT=1,\"IP\",\"internet.globe.com.ph\"", kOk}, {0, "AT+CGACT=1,1", Cme(133)}}},
      {"an empty APN",
       globe,
       {{0, "AT+CGDCONT=1,\"IP\",\"\"", kOk}, {0, "AT+CGACT=1,1", Cme(133), 700 * kMillisecond}}},
      {"every context at once: one of another APN refuses them all",
       [](Scenario* s) {
         s->pdp.apn = "internet.globe.com.ph";
         s->pdp.activate_delay = 0;
       },
       {{0, "AT+CGDCONT=1,\"IP\",\"internet.globe.com.ph\"", kOk},
        {0, "AT+CGDCONT=2,\"IP\",\"internet.dito.ph\"", kOk},
        {0, "AT+CGACT=1", Cme(133)},
        {0, "AT+CGACT?", Reply({"+CGACT: 1,0", "+CGACT: 2,0"})},
        {0, "AT+CGACT=1,1", kOk},
        {0, "AT+CGACT?", Reply({"+CGACT: 1,1", "+CGACT: 2,0"})}}},
      {"the APN redefined to the subscription's",
       globe,
       {{0, "AT+CGDCONT=1,\"IP\",\"internet\"", kOk},
        {0, "AT+CGACT=1,1", Cme(133), 700 * kMillisecond},
        {0, "AT+CGDCONT=1,\"IP\",\"internet.globe.com.ph\"", kOk},
        {0, "AT+CGACT=1,1", kOk, 700 * kMillisecond}}},
  };
  RunScenarioCases(kCases, /*registered=*/true);
}

// A context needs a ready SIM and a module registered for packet service, home or roaming.
TEST_F(StandInTest, ActivationNeedsTheSimAndPacketServiceRegistration) {
  using modem::Scenario;
  const std::string kOk = "\r\nOK\r\n";
  const ScenarioCase kCases[] = {
      {"radio still off: not registered",
       [](Scenario*) {},
       {{0, "AT+CGDCONT=1,\"IP\",\"internet\"", kOk},
        {0, "AT+CGACT=1,1", Cme(30), 700 * kMillisecond},
        {0, "AT+CGACT?", Reply({"+CGACT: 1,0"})}}},
      {"searching",
       [](Scenario* s) {
         s->registration.ps = {{0, 2}};
       },
       {{0, "AT+CFUN=1", kOk},
        {4 * kSecond, "AT+CGDCONT=1,\"IP\",\"internet\"", kOk},
        {0, "AT+CGACT=1,1", Cme(30), 700 * kMillisecond}}},
      {"roaming is enough",
       [](Scenario* s) {
         s->registration.ps = {{0, 5}};
       },
       {{0, "AT+CFUN=1", kOk},
        {0, "AT+CGDCONT=1,\"IP\",\"internet\"", kOk},
        {0, "AT+CGACT=1,1", kOk, 700 * kMillisecond}}},
      {"no SIM: its error",
       [](Scenario* s) { s->sim.state = Scenario::Sim::State::kNotInserted; },
       {{0, "AT+CFUN=1", kOk},
        {4 * kSecond, "AT+CGDCONT=1,\"IP\",\"internet\"", kOk},
        {0, "AT+CGACT=1,1", Cme(10), 700 * kMillisecond}}},
  };
  RunScenarioCases(kCases);
}

TEST_F(StandInTest, PingReportsEachEchoAtItsTimeThenTheSummary) {
  using modem::Scenario;
  struct Report {
    Nanos at;  // from the OK's last character
    std::string text;
  };
  struct Case {
    const char* name;
    std::function<void(Scenario*)> set;
    std::string host;
    bool activate;
    std::vector<Report> reports;
  };
  const std::string kHost = "8.8.8.8";
  const Case kCases[] = {
      {"three replies, one over the timeout",
       [](Scenario* s) {
         s->ping.times_ms = {40, 2500, 60};
         s->ping.ttl = 117;
       },
       "AT+QPING=1,\"8.8.8.8\",2,3",
       true,
       {{40 * kMillisecond, "+QPING: 0,\"8.8.8.8\",32,40,117"},
        {3 * kSecond, "+QPING: 569"},
        {3060 * kMillisecond, "+QPING: 0,\"8.8.8.8\",32,60,117"},
        {3060 * kMillisecond, "+QPING: 0,3,2,1,40,60,50"}}},
      {"a host by name: its resolved address",
       [](Scenario* s) {
         s->ping.times_ms = {30};
         s->ping.interval = 500 * kMillisecond;
       },
       "AT+QPING=1,\"example.com\",10,2",
       true,
       {{30 * kMillisecond, "+QPING: 0,\"93.184.216.34\",32,30,55"},
        {530 * kMillisecond, "+QPING: 0,\"93.184.216.34\",32,30,55"},
        {530 * kMillisecond, "+QPING: 0,2,2,0,30,30,30"}}},
      {"DNS failure: one report, no summary",
       [](Scenario* s) { s->ping.outcome = Scenario::Ping::Outcome::kDnsFailure; },
       "AT+QPING=1,\"8.8.8.8\",10,10",
       true,
       {{0, "+QPING: 565"}}},
      {"every request times out: bare 569s, no summary",
       [](Scenario* s) { s->ping.outcome = Scenario::Ping::Outcome::kTimeout; },
       "AT+QPING=1,\"8.8.8.8\",5,3",
       true,
       {{5 * kSecond, "+QPING: 569"},
        {10 * kSecond, "+QPING: 569"},
        {15 * kSecond, "+QPING: 569"}}},
      {"no active context",
       [](Scenario*) {},
       "AT+QPING=1,\"8.8.8.8\"",
       false,
       {{0, "+QPING: 561"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    c.set(&scenario);
    BootForDriver(scenario);
    Register();
    ASSERT_EQ(Exchange("AT+CGDCONT=1,\"IP\",\"internet\"\r"), "\r\nOK\r\n");
    if (c.activate) {
      ASSERT_EQ(ExchangeFor("AT+CGACT=1,1\r", kSecond), "\r\nOK\r\n");
    }
    test::TypeOnModemLink(c.host + "\r");
    test::Wait(20 * kSecond);
    const std::vector<sim::UartChar> heard = heard_.NewChars();
    const std::string kOk = "\r\nOK\r\n";
    std::string text;
    for (const sim::UartChar& ch : heard) {
      text.push_back(static_cast<char>(ch.value));
    }
    std::string expected = kOk;
    for (const Report& r : c.reports) {
      expected += "\r\n" + r.text + "\r\n";
    }
    ASSERT_EQ(sim::Escape(text), sim::Escape(expected));
    // The reports' times count from the moment the OK is out.
    const Nanos ok_out = heard[kOk.size() - 1].t + kBaud115200Char;
    size_t at = kOk.size();
    for (size_t i = 0; i < c.reports.size(); ++i) {
      SCOPED_TRACE(c.reports[i].text);
      const bool behind = i > 0 && c.reports[i].at == c.reports[i - 1].at;
      EXPECT_EQ(heard[at].t, behind ? heard[at - 1].t + kBaud115200Char : ok_out + c.reports[i].at);
      at += c.reports[i].text.size() + 4;
    }
  }
}

// The module runs one ping at a time: another asked for before the last report of the one under
// way is refused as busy, and leaves that one's reports as they were.
TEST_F(StandInTest, ASecondPingWhileOneRunsIsRefusedAsBusy) {
  using modem::Scenario;
  const std::string kOk = "\r\nOK\r\n";
  const std::string kPing = "AT+QPING=1,\"8.8.8.8\",2,2";
  const std::string kEcho = "\r\n+QPING: 0,\"8.8.8.8\",32,40,55\r\n";
  const std::string kSummary = "\r\n+QPING: 0,2,2,0,40,40,40\r\n";
  const std::string kTimedOut = "\r\n+QPING: 569\r\n";
  const Step kActivate[] = {{0, "AT+CGDCONT=1,\"IP\",\"internet\"", kOk},
                            {0, "AT+CGACT=1,1", kOk, kSecond}};
  const auto with_context = [&](std::vector<Step> steps) {
    steps.insert(steps.begin(), std::begin(kActivate), std::end(kActivate));
    return steps;
  };
  const ScenarioCase kCases[] = {
      {"busy until the summary, then a new ping runs", [](Scenario* s) { s->ping.times_ms = {40}; },
       with_context({{0, kPing, kOk + kEcho, 500 * kMillisecond},
                     {0, kPing, Cme(modem::cme::kOperationBusy)},
                     {0, kPing, Cme(modem::cme::kOperationBusy) + kEcho + kSummary, kSecond},
                     {0, kPing, kOk + kEcho, 500 * kMillisecond}})},
      {"every request timed out: busy until the last time-out",
       [](Scenario* s) { s->ping.outcome = Scenario::Ping::Outcome::kTimeout; },
       with_context({{0, kPing, kOk, 500 * kMillisecond},
                     {2 * kSecond, kPing, kTimedOut + Cme(modem::cme::kOperationBusy)},
                     {2 * kSecond, kPing, kTimedOut + kOk}})},
      {"a ping that cannot start is over with its report",
       [](Scenario*) {},
       {{0, kPing, kOk + "\r\n+QPING: 561\r\n"}, {0, kPing, kOk + "\r\n+QPING: 561\r\n"}}},
  };
  RunScenarioCases(kCases, /*registered=*/true);
}

// The shipped default.toml claims to be the defaults; it must behave as they do.
modem::Scenario ShippedDefault() {
  const std::filesystem::path file =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "scenarios" /
      "default.toml";
  modem::Scenario scenario;
  modem::FileError error;
  EXPECT_TRUE(modem::LoadScenario(file.string(), &scenario, &error)) << error.Message();
  return scenario;
}

TEST_F(StandInTest, TheDefaultModemIsHealthyForTheDriversWholeSequence) {
  struct Case {
    const char* name;
    modem::Scenario scenario;
  };
  const Case kCases[] = {{"no scenario", modem::Scenario()}, {"default.toml", ShippedDefault()}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BootForDriver(c.scenario);
    const std::string kOk = "\r\nOK\r\n";
    RunSteps({
        {0, "AT+CPIN?", Reply({"+CPIN: READY"})},
        {0, "AT+CGMI", Reply({"Quectel"})},
        {0, "AT+IFC?", Reply({"+IFC: 0,0"})},
        {0, "AT+ICCID", Reply({"+ICCID: 89630323255005280715"})},
        {0, "AT+CFUN=1", kOk},
        {0, "AT+CSQ", Reply({"+CSQ: 99,99"})},
        {4 * kSecond, "AT+CSQ", Reply({"+CSQ: 20,99"})},
        {0, "AT+CREG?", Reply({"+CREG: 0,1"})},
        {0, "AT+CGREG?", Reply({"+CGREG: 0,1"})},
        {0, "AT+CGATT=1", kOk, kSecond},
        {0, "AT+COPS=0", kOk, kSecond},
        {0, "AT+COPS?", Reply({"+COPS: 0,0,\"SMART\",7"})},
        {0, "AT+CGDCONT=1,\"IP\",\"internet\"", kOk},
        {0, "AT+CGACT=1,1", kOk, kSecond},
        {0, "AT+CGPADDR=1", Reply({"+CGPADDR: 1,\"10.84.17.203\""})},
    });
    const std::string out = ExchangeFor("AT+QPING=1,\"8.8.8.8\",10,10\r", 17 * kSecond);
    size_t replies = 0;
    for (size_t at = out.find("+QPING: 0,\"8.8.8.8\",32,"); at != std::string::npos;
         at = out.find("+QPING: 0,\"8.8.8.8\",32,", at + 1)) {
      ++replies;
    }
    EXPECT_EQ(replies, 10U);
    EXPECT_NE(out.find("\r\n+QPING: 0,10,10,0,38,60,45\r\n"), std::string::npos)
        << sim::Escape(out);
  }
}

// ----- overrides and faults

TEST_F(StandInTest, OverridesReplaceACommandsReplyOrItsTiming) {
  using Kind = modem::Scenario::Override::Kind;
  using Override = modem::Scenario::Override;
  struct Case {
    const char* name;
    std::vector<Override> overrides;
    std::vector<Step> steps;
  };
  const std::string kOk = "\r\nOK\r\n";
  const Case kCases[] = {
      {"a fixed reply, exactly these bytes; the command does not run",
       {{"AT+CGMM", Kind::kReply, "\r\nEG91-NA\r\n\r\nOK\r\n", 0, false, 0, 0},
        {"AT+CFUN=1", Kind::kReply, "\r\nERROR\r\n", 0, false, 0, 0}},
       {{0, "AT+CGMM", "\r\nEG91-NA\r\n\r\nOK\r\n"},
        {0, "at+cgmm", "\r\nEG91-NA\r\n\r\nOK\r\n"},
        {0, "AT+CFUN=1", "\r\nERROR\r\n"},
        {0, "AT+CFUN?", Reply({"+CFUN: 1"})}}},
      {"a CME error, in the form AT+CMEE asks for",
       {{"AT+CGSN", Kind::kError, "", 13, false, 0, 0}},
       {{0, "AT+CGSN", Cme(13)},
        {0, "AT+CMEE=2", kOk},
        {0, "AT+CGSN", "\r\n+CME ERROR: SIM failure\r\n"}}},
      // Silence for the first two, as a module still waking up: the driver's third AT syncs.
      {"silence for the first two lines, then the real reply",
       {{"AT", Kind::kSilent, "", 0, false, 0, 2}},
       {{0, "AT", ""}, {0, "AT", ""}, {0, "AT", kOk}, {0, "ATX", "\r\nERROR\r\n"}}},
      {"only the timing: the reply as usual, after the override's delay",
       {{"AT+CSQ", Kind::kNormal, "", 0, true, 900 * kMillisecond, 0}},
       {{0, "AT+CSQ", "", 800 * kMillisecond}, {0, "AT", Reply({"+CSQ: 99,99"}) + kOk}}},
      {"a whole line beats a pattern, a longer pattern a shorter one",
       {{"AT+CG*", Kind::kError, "", 4, false, 0, 0},
        {"AT+CGR*", Kind::kError, "", 21, false, 0, 0},
        {"AT+CSQ", Kind::kNormal, "", 0, false, 0, 0},
        {"AT+CS*", Kind::kError, "", 22, false, 0, 0}},
       {{0, "AT+CSQ", Reply({"+CSQ: 99,99"})},
        {0, "AT+CSQ=?", Cme(22)},
        {0, "AT+CGATT?", Cme(4)},
        {0, "AT+CGREG?", Cme(21)},
        {0, "AT+CREG?", Reply({"+CREG: 0,2"})}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    modem::Scenario scenario;
    scenario.overrides = c.overrides;
    BootForDriver(scenario);
    RunSteps(c.steps);
  }
}

TEST_F(StandInTest, LostAndCorruptedBytesAreDrawnFromTheSeed) {
  const std::string kLine = "AT+CGMR\r";
  const std::string kClean = Reply({"EG91EXGAR08A05M1G"});
  struct Case {
    const char* name;
    double lose;
    double corrupt;
    uint64_t seed;
  };
  constexpr Case kCases[] = {
      {"none", 0, 0, 1},        {"all lost", 1, 0, 1},
      {"some lost", 0.2, 0, 7}, {"some corrupted", 0, 0.2, 7},
      {"both", 0.1, 0.1, 99},
  };
  std::vector<std::string> outputs;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    modem::Scenario scenario;
    scenario.power.boot_lines = {};  // the faults would hit the boot report too
    scenario.faults.lose_rate = c.lose;
    scenario.faults.corrupt_rate = c.corrupt;
    scenario.faults.seed = c.seed;
    std::string first;
    for (int run = 0; run < 2; ++run) {
      Restart(scenario);
      test::DriveModemLine(LTE_ENABLE_Pin, true);
      test::PressPowerKey(550 * kMillisecond);
      test::Wait(scenario.power.boot_time + 100 * kMillisecond);
      test::TypeOnModemLink("ATE0\r");
      test::Wait(300 * kMillisecond);
      heard_.NewText();
      const std::string out = Exchange(kLine);
      if (run == 0) {
        first = out;
      } else {
        EXPECT_EQ(sim::Escape(out), sim::Escape(first)) << "the same seed, the same faults";
      }
    }
    if (c.lose == 0 && c.corrupt == 0) {
      EXPECT_EQ(first, kClean);
    } else if (c.lose == 1) {
      EXPECT_EQ(first, "");
    } else if (c.corrupt == 0) {
      // Lost bytes leave the others in order.
      EXPECT_LT(first.size(), kClean.size());
      size_t at = 0;
      for (const char ch : first) {
        at = kClean.find(ch, at);
        ASSERT_NE(at, std::string::npos) << sim::Escape(first);
        ++at;
      }
    } else if (c.lose == 0) {
      // A corrupted byte differs from the right one by one bit.
      ASSERT_EQ(first.size(), kClean.size());
      int flipped = 0;
      for (size_t i = 0; i < first.size(); ++i) {
        const unsigned diff = static_cast<unsigned char>(first[i] ^ kClean[i]);
        if (diff != 0) {
          EXPECT_EQ(diff & (diff - 1), 0U) << "byte " << i;
          ++flipped;
        }
      }
      EXPECT_GT(flipped, 0);
    }
    outputs.push_back(first);
  }
  EXPECT_NE(outputs[2], outputs[3]);
}

TEST_F(StandInTest, UnsolicitedLinesLandBetweenOrInsideReplies) {
  struct Case {
    const char* name;
    bool mid_reply;
    std::string expect;
  };
  // AT+CGMR's reply starts 5 ms after the CR; the line comes while its second character is on
  // the wire.
  const Case kCases[] = {
      {"behind the reply", false, Reply({"EG91EXGAR08A05M1G"}) + "\r\n+QIND: \"csq\",20,99\r\n"},
      {"inside the reply", true, "\r\n\r\n+QIND: \"csq\",20,99\r\nEG91EXGAR08A05M1G\r\n\r\nOK\r\n"},
  };
  // The same steps on each run, so a time found on the first names a moment of the second.
  const auto run = [this](modem::Scenario scenario, Nanos* on, Nanos* cr) {
    Restart(std::move(scenario));
    test::DriveModemLine(LTE_ENABLE_Pin, true);
    *on = test::PressPowerKey(550 * kMillisecond) + 500 * kMillisecond;
    test::Wait(BootDuration() + 100 * kMillisecond);
    Exchange("ATE0\r");
    test::TypeOnModemLink("AT+CGMR\r");
    *cr = test::Now();
    test::Wait(300 * kMillisecond);
    return heard_.NewText();
  };
  Nanos on = 0;
  Nanos cr = 0;
  ASSERT_EQ(run(modem::Scenario(), &on, &cr), Reply({"EG91EXGAR08A05M1G"}));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    modem::Scenario scenario;
    const Nanos at = cr + 5 * kMillisecond + 2 * kBaud115200Char - kBaud115200Char / 2 - on;
    scenario.faults.unsolicited = {{at, "+QIND: \"csq\",20,99", c.mid_reply}};
    Nanos on2 = 0;
    Nanos cr2 = 0;
    EXPECT_EQ(sim::Escape(run(scenario, &on2, &cr2)), sim::Escape(c.expect));
    EXPECT_EQ(cr2 - on2, cr - on);
  }
}

TEST_F(StandInTest, ARebootDropsTheReplyBootsAgainAndEchoesOnce) {
  modem::Scenario scenario;
  scenario.faults.reboot_at = 7 * kSecond;
  scenario.faults.reboots = true;
  scenario.power.boot_time = 2 * kSecond;
  scenario.power.boot_lines = {"RDY"};
  scenario.power.boot_line_spacing = 0;
  scenario.functionality.delay = 3 * kSecond;
  Restart(scenario);
  test::DriveModemLine(LTE_ENABLE_Pin, true);
  const Nanos on = test::PressPowerKey(550 * kMillisecond) + 500 * kMillisecond;
  test::Wait(on + 2500 * kMillisecond - test::Now());
  EXPECT_EQ(heard_.NewText(), "\r\nRDY\r\n");
  EXPECT_EQ(Exchange("ATE0\r"), "ATE0\r\r\nOK\r\n");
  // Its reply would come at 8.5 s: the reboot at 7 s drops it.
  test::Wait(on + 5500 * kMillisecond - test::Now());
  EXPECT_EQ(Exchange("AT+CFUN=1\r"), "");
  test::Wait(on + 8 * kSecond - test::Now());
  EXPECT_FALSE(modem_->booted());
  test::Wait(on + 9100 * kMillisecond - test::Now());
  EXPECT_EQ(heard_.NewText(), "\r\nRDY\r\n");
  EXPECT_TRUE(modem_->booted());
  EXPECT_EQ(Exchange("AT\r"), "AT\r\r\nOK\r\n");  // echo is back on
  // Once only.
  test::Wait(10 * kSecond);
  EXPECT_EQ(heard_.NewText(), "");
  EXPECT_EQ(modem_->power(), PowerState::kOn);
}

}  // namespace
