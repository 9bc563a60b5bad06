// Scenario files: the defaults, every knob read, every kind of mistake reported with file, line,
// column and key, and the shipped files and documented examples still valid.
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Modem/replay.h"
#include "Modem/scenario_loader.h"
#include "tests/support/fixture.h"

namespace {

using modem::FileError;
using modem::Scenario;
using sim::kMillisecond;
using sim::kSecond;

// scenarios/ of the source tree, found from this file's own path.
const std::filesystem::path kScenarios =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "scenarios";

TEST(Scenario, DefaultsAreTheDocumentedOnesAndAnEmptyFileKeepsThem) {
  for (const char* text : {"", "# nothing to change\n", "[power]\n[latency]\n"}) {
    SCOPED_TRACE(text);
    Scenario scenario;
    scenario.latency.standard = 0;  // parsing starts from the defaults, not from what is there
    FileError error;
    ASSERT_TRUE(modem::ParseScenario(text, "empty.toml", &scenario, &error)) << error.Message();
    EXPECT_EQ(scenario.power.boot_time, 5 * kSecond);
    EXPECT_THAT(scenario.power.boot_lines,
                testing::ElementsAre("RDY", "+CFUN: 1", "+CPIN: READY", "+QUSIM: 1",
                                     "+QIND: SMS DONE", "+QIND: PB DONE"));
    EXPECT_EQ(scenario.power.boot_line_spacing, 200 * kMillisecond);
    EXPECT_EQ(scenario.latency.standard, 5 * kMillisecond);
    EXPECT_TRUE(scenario.latency.commands.empty());
    EXPECT_EQ(scenario.board.initial_tick, 0U);
    EXPECT_EQ(scenario.pdp.apn, "") << "no APN set means any APN is accepted";
  }
}

TEST(Scenario, ReadsEveryKnob) {
  Scenario scenario;
  FileError error;
  ASSERT_TRUE(modem::ParseScenario(R"(
[power]
boot_time_ms = 0
boot_lines = []
boot_line_spacing_ms = 86400000

[latency]
default_ms = 12
commands = { "AT+COPS?" = 180, "at+cfun=1" = 2500, "AT" = 1 }
)",
                                   "all.toml", &scenario, &error))
      << error.Message();
  EXPECT_EQ(scenario.power.boot_time, 0U);
  EXPECT_TRUE(scenario.power.boot_lines.empty());
  EXPECT_EQ(scenario.power.boot_line_spacing, 86400 * kSecond);
  EXPECT_EQ(scenario.latency.standard, 12 * kMillisecond);
  ASSERT_EQ(scenario.latency.commands.size(), 3U);

  struct Case {
    const char* line;
    sim::Nanos latency;
  };
  constexpr Case kCases[] = {
      {"AT+COPS?", 180 * kMillisecond},   {"at+cops?", 180 * kMillisecond},
      {"AT+CFUN=1", 2500 * kMillisecond}, {"AT+CSQ", 1 * kMillisecond},
      {"ATE0", 1 * kMillisecond},         {"HELLO", 12 * kMillisecond},
      {"A", 12 * kMillisecond},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(scenario.LatencyFor(c.line), c.latency);
  }
}

TEST(Scenario, ReadsEveryKnobOfTheCommandSet) {
  Scenario scenario;
  FileError error;
  ASSERT_TRUE(modem::ParseScenario(R"(
[sim]
state = "pin"
busy_ms = 3000
imsi = "001010123456789"
iccid = "8944500102198304826F"

[identity]
manufacturer = "Maker"
model = "EG91-NA"
revision = "EG91NAXGAR07A01M1G"
imei = "351234567890123"
baud = 921600
flow_control = [2, 0]

[functionality]
delay_ms = 2500
error = 3

[signal]
rssi_over_time = [[0, 99], [1500, 14], [9000, 22]]
ber = 3

[registration]
mode = 2
creg = [[0, 2], [4000, 5]]
cgreg = [[0, 0], [1000, 2], [5000, 1]]
lac = "ffe0"
ci = "0A1B2C3D"
act = 0

[attach]
delay_ms = 1200
error = 30

[operator]
name = "GLOBE"
numeric = "51502"
format = "numeric"
select_delay_ms = 45000
select_error = 31

[pdp]
activate_delay_ms = 1500
activate_error = 30
address = "100.64.0.9"
apn = "Internet.Globe.com.ph"

[ping]
outcome = "timeout"
resolved = "1.1.1.1"
times_ms = [20, 30]
ttl = 64
interval_ms = 250

[overrides."AT+CGMM"]
reply = "\r\nEG91-E\r\n\r\nOK\r\n"
delay_ms = 40
[overrides."AT+CSQ*"]
error = 100
times = 2
[overrides.AT]
silent = true

[faults]
seed = 1234
lose_rate = 0.01
corrupt_rate = 1
reboot_at_ms = 60000
unsolicited = [{ at_ms = 20000, line = "+CREG: 2" },
               { at_ms = 21000, line = "+QIND: \"csq\",5,99", mid_reply = true }]

[board]
initial_tick_ms = 4294967295
)",
                                   "all.toml", &scenario, &error))
      << error.Message();
  EXPECT_EQ(scenario.sim.state, Scenario::Sim::State::kPin);
  EXPECT_EQ(scenario.sim.busy, 3 * kSecond);
  EXPECT_EQ(scenario.sim.imsi, "001010123456789");
  EXPECT_EQ(scenario.sim.iccid, "8944500102198304826F");
  const Scenario::Identity& id = scenario.identity;
  EXPECT_EQ(id.manufacturer + "|" + id.model + "|" + id.revision + "|" + id.imei,
            "Maker|EG91-NA|EG91NAXGAR07A01M1G|351234567890123");
  EXPECT_EQ(id.baud, 921600);
  EXPECT_EQ(id.flow_rts, 2);
  EXPECT_EQ(id.flow_cts, 0);
  EXPECT_EQ(scenario.functionality.delay, 2500 * kMillisecond);
  EXPECT_EQ(scenario.functionality.error, 3);
  EXPECT_EQ(scenario.signal.ber, 3);
  EXPECT_TRUE(scenario.signal.sequence.empty());
  const Scenario::Registration& reg = scenario.registration;
  EXPECT_EQ(reg.mode, 2);
  EXPECT_EQ(reg.lac, "ffe0");
  EXPECT_EQ(reg.ci, "0A1B2C3D");
  EXPECT_EQ(reg.act, 0);
  struct Case {
    const char* name;
    const Scenario::Steps& timeline;
    sim::Nanos since;
    int value;
  };
  const Case kCases[] = {
      {"rssi at 0", scenario.signal.over_time, 0, 99},
      {"rssi just before a step", scenario.signal.over_time, 1500 * kMillisecond - 1, 99},
      {"rssi at a step", scenario.signal.over_time, 1500 * kMillisecond, 14},
      {"rssi long after", scenario.signal.over_time, 3600 * kSecond, 22},
      {"creg", reg.cs, 4 * kSecond, 5},
      {"cgreg", reg.ps, 4 * kSecond, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Scenario::At(c.timeline, c.since), c.value);
  }
  EXPECT_EQ(scenario.attach.delay, 1200 * kMillisecond);
  EXPECT_EQ(scenario.attach.error, 30);
  const Scenario::Operator& op = scenario.network_operator;
  EXPECT_EQ(op.name, "GLOBE");
  EXPECT_EQ(op.numeric, "51502");
  EXPECT_FALSE(op.alphanumeric);
  EXPECT_EQ(op.select_delay, 45 * kSecond);
  EXPECT_EQ(op.select_error, 31);
  EXPECT_EQ(scenario.pdp.activate_delay, 1500 * kMillisecond);
  EXPECT_EQ(scenario.pdp.activate_error, 30);
  EXPECT_EQ(scenario.pdp.address, "100.64.0.9");
  EXPECT_EQ(scenario.pdp.apn, "Internet.Globe.com.ph");  // kept as written; matched ignoring case
  EXPECT_EQ(scenario.ping.outcome, Scenario::Ping::Outcome::kTimeout);
  EXPECT_EQ(scenario.ping.resolved, "1.1.1.1");
  EXPECT_THAT(scenario.ping.times_ms, testing::ElementsAre(20, 30));
  EXPECT_EQ(scenario.ping.ttl, 64);
  EXPECT_EQ(scenario.ping.interval, 250 * kMillisecond);

  ASSERT_EQ(scenario.overrides.size(), 3U);
  using Kind = Scenario::Override::Kind;
  const Scenario::Override* cgmm = scenario.OverrideFor("at+cgmm");
  ASSERT_NE(cgmm, nullptr);
  EXPECT_EQ(cgmm->kind, Kind::kReply);
  EXPECT_EQ(cgmm->reply, "\r\nEG91-E\r\n\r\nOK\r\n");
  EXPECT_TRUE(cgmm->has_delay);
  EXPECT_EQ(cgmm->delay, 40 * kMillisecond);
  EXPECT_EQ(scenario.OverrideFor("AT+CGMM?"), nullptr);  // a whole line, not a start
  const Scenario::Override* csq = scenario.OverrideFor("AT+CSQ=?");
  ASSERT_NE(csq, nullptr);
  EXPECT_EQ(csq->kind, Kind::kError);
  EXPECT_EQ(csq->error, 100);
  EXPECT_EQ(csq->times, 2);
  EXPECT_FALSE(csq->has_delay);
  ASSERT_NE(scenario.OverrideFor("at"), nullptr);
  EXPECT_EQ(scenario.OverrideFor("at")->kind, Kind::kSilent);

  EXPECT_EQ(scenario.faults.seed, 1234U);
  EXPECT_DOUBLE_EQ(scenario.faults.lose_rate, 0.01);
  EXPECT_DOUBLE_EQ(scenario.faults.corrupt_rate, 1);
  EXPECT_TRUE(scenario.faults.reboots);
  EXPECT_EQ(scenario.faults.reboot_at, 60 * kSecond);
  ASSERT_EQ(scenario.faults.unsolicited.size(), 2U);
  EXPECT_EQ(scenario.faults.unsolicited[0].at, 20 * kSecond);
  EXPECT_EQ(scenario.faults.unsolicited[0].line, "+CREG: 2");
  EXPECT_FALSE(scenario.faults.unsolicited[0].mid_reply);
  EXPECT_EQ(scenario.faults.unsolicited[1].line, "+QIND: \"csq\",5,99");
  EXPECT_TRUE(scenario.faults.unsolicited[1].mid_reply);
  EXPECT_EQ(scenario.board.initial_tick, 0xFFFFFFFFU);

  // A sequence instead of a timeline; a healthy modem without any of these tables.
  ASSERT_TRUE(
      modem::ParseScenario("signal.rssi_sequence = [99, 18, 31]\n", "seq.toml", &scenario, &error))
      << error.Message();
  EXPECT_THAT(scenario.signal.sequence, testing::ElementsAre(99, 18, 31));
  EXPECT_EQ(scenario.sim.state, Scenario::Sim::State::kReady);
  EXPECT_TRUE(scenario.network_operator.alphanumeric);
  EXPECT_EQ(scenario.network_operator.name, "SMART");
  EXPECT_FALSE(scenario.faults.reboots);
  EXPECT_EQ(Scenario::At(scenario.registration.cs, 10 * kSecond), 1);
  EXPECT_EQ(Scenario::At(scenario.signal.over_time, 10 * kSecond), 20);
}

TEST(Scenario, EveryMistakeNamesFileLineColumnAndKey) {
  struct Case {
    const char* name;
    const char* text;
    int line;
    int column;
    const char* key;
    const char* what;  // a part of the message
  };
  constexpr Case kCases[] = {
      // Unknown keys, at any level.
      {"unknown table", "[power]\n\n[powr]\nboot_time_ms = 1\n", 3, 2, "powr",
       "unknown key 'powr'"},
      {"unknown key", "[power]\nboot_time_ms = 1\nboot_tme_ms = 2\n", 3, 1, "power.boot_tme_ms",
       "unknown key 'power.boot_tme_ms'; the keys of [power] are boot_time_ms boot_lines"},
      {"unknown dotted key", "latency.defualt_ms = 3\n", 1, 9, "latency.defualt_ms",
       "unknown key 'latency.defualt_ms'"},
      {"the first mistake in the file", "[power]\nzzz = 1\naaa = 2\n", 2, 1, "power.zzz",
       "unknown key 'power.zzz'"},
      // Wrong types.
      {"string for a time", "[power]\nboot_time_ms = \"5 s\"\n", 2, 16, "power.boot_time_ms",
       "'power.boot_time_ms' must be an integer (milliseconds), not a string"},
      {"float for a time", "[latency]\ndefault_ms = 5.5\n", 2, 14, "latency.default_ms",
       "must be an integer (milliseconds), not a floating-point number"},
      {"string for the lines", "[power]\nboot_lines = \"RDY\"\n", 2, 14, "power.boot_lines",
       "'power.boot_lines' must be an array of strings, not a string"},
      {"number among the lines", "[power]\nboot_lines = [\"RDY\",\n  7]\n", 3, 3,
       "power.boot_lines", "'power.boot_lines[1]' must be a string, not an integer"},
      {"a value for a table", "power = 5\n", 1, 9, "power",
       "'power' must be a table, not an integer"},
      {"a value for the command table", "[latency]\ncommands = true\n", 2, 12, "latency.commands",
       "'latency.commands' must be a table, not a boolean"},
      {"string for a command's latency", "[latency.commands]\n\"AT+CSQ\" = \"fast\"\n", 2, 12,
       "latency.commands.\"AT+CSQ\"", "'latency.commands.\"AT+CSQ\"' must be an integer"},
      // Impossible values.
      {"negative time", "[power]\nboot_time_ms = -1\n", 2, 16, "power.boot_time_ms",
       "'power.boot_time_ms' must be from 0 to 86400000 milliseconds, not -1"},
      {"more than a day", "[power]\nboot_line_spacing_ms = 86400001\n", 2, 24,
       "power.boot_line_spacing_ms", "must be from 0 to 86400000 milliseconds, not 86400001"},
      {"a command that is no AT command", "[latency.commands]\nCSQ = 5\n", 2, 1,
       "latency.commands.CSQ", "a command line starts with AT"},
      {"the same command twice", "[latency.commands]\n\"AT+CSQ\" = 5\n\"at+csq\" = 6\n", 3, 1,
       "latency.commands.\"at+csq\"", "is the same command as 'AT+CSQ'"},
      // The command set's tables.
      {"unknown SIM state", "[sim]\nstate = \"lost\"\n", 2, 9, "sim.state",
       "'sim.state' must be one of \"ready\" \"not_inserted\" \"pin\" \"puk\""},
      {"an IMSI with a letter", "[sim]\nimsi = \"51503A\"\n", 2, 8, "sim.imsi",
       "'sim.imsi' must be digits"},
      {"an ICCID that is not hex", "[sim]\niccid = \"8963G\"\n", 2, 9, "sim.iccid",
       "must be hex digits"},
      {"a baud rate the module lacks", "[identity]\nbaud = 12345\n", 2, 8, "identity.baud",
       "must be a rate the module knows"},
      {"flow control 1", "[identity]\nflow_control = [1, 0]\n", 2, 16, "identity.flow_control",
       "each 0 (none) or 2 (hardware)"},
      {"a line end in a text", "[identity]\nmodel = \"EG91\\r\\nOK\"\n", 2, 9, "identity.model",
       "must be printable text"},
      {"a CME error out of range", "[attach]\nerror = 1000\n", 2, 9, "attach.error",
       "must be from 0 to 999, not 1000"},
      {"an rssi out of range", "[signal]\nrssi_over_time = [[0, 99], [100, 32]]\n", 2, 28,
       "signal.rssi_over_time", "'signal.rssi_over_time[1]'"},
      {"times that do not rise", "[registration]\ncreg = [[0, 2], [0, 1]]\n", 2, 17,
       "registration.creg", "the times rising"},
      {"a step that is no pair", "[registration]\ncgreg = [[0, 2, 1]]\n", 2, 10,
       "registration.cgreg", "pairs"},
      {"both forms of the signal", "[signal]\nrssi_sequence = [9]\nrssi_over_time = [[0, 9]]\n", 3,
       18, "signal.rssi_over_time", "cannot go with the other"},
      {"reporting mode 1", "[registration]\nmode = 1\n", 2, 8, "registration.mode",
       "must be 0 or 2"},
      {"an unknown operator format", "[operator]\nformat = \"long\"\n", 2, 10, "operator.format",
       "one of \"alphanumeric\" \"numeric\""},
      {"an address that is no IPv4 one", "[pdp]\naddress = \"10.1.2.300\"\n", 2, 11, "pdp.address",
       "must be an IPv4 address"},
      {"an empty APN", "[pdp]\napn = \"\"\n", 2, 7, "pdp.apn", "'pdp.apn' must be an APN"},
      {"an APN with a blank", "[pdp]\napn = \"my apn\"\n", 2, 7, "pdp.apn", "must be an APN"},
      {"an APN that is no string", "[pdp]\napn = 1\n", 2, 7, "pdp.apn",
       "must be a string, not an integer"},
      {"an empty list of ping times", "[ping]\ntimes_ms = []\n", 2, 12, "ping.times_ms",
       "at least 1"},
      {"an override for no AT command", "[overrides.CSQ]\nsilent = true\n", 1, 12, "overrides.CSQ",
       "a command line starts with AT"},
      {"an override with two answers", "[overrides.\"AT+CSQ\"]\nerror = 3\nsilent = true\n", 3, 10,
       "overrides.\"AT+CSQ\".silent", "cannot go with 'overrides.\"AT+CSQ\".error'"},
      {"an override with an unknown key", "[overrides.AT]\nrepy = \"OK\"\n", 2, 1,
       "overrides.AT.repy", "the keys of [overrides.AT] are reply error silent delay_ms times"},
      {"an override's count of 0", "[overrides.AT]\ntimes = 0\n", 2, 9, "overrides.AT.times",
       "must be from 1"},
      {"a rate over 1", "[faults]\nlose_rate = 1.5\n", 2, 13, "faults.lose_rate",
       "must be from 0 to 1"},
      {"a negative seed", "[faults]\nseed = -4\n", 2, 8, "faults.seed", "from 0 up"},
      {"an unsolicited line without its time", "[faults]\nunsolicited = [{ line = \"RDY\" }]\n", 2,
       16, "faults.unsolicited", "'faults.unsolicited[0]' needs both at_ms and line"},
      {"an unknown key in an unsolicited line",
       "[faults]\nunsolicited = [{ at_ms = 1, line = \"RDY\", mid = true }]\n", 2, 43,
       "faults.unsolicited[0].mid", "unknown key"},
      // The board's tick at power-on: a 32-bit counter.
      {"a negative initial tick", "[board]\ninitial_tick_ms = -1\n", 2, 19, "board.initial_tick_ms",
       "'board.initial_tick_ms' must be from 0 to 4294967295, not -1"},
      {"an initial tick of 2^32", "[board]\ninitial_tick_ms = 4294967296\n", 2, 19,
       "board.initial_tick_ms", "must be from 0 to 4294967295, not 4294967296"},
      {"an initial tick as a string", "board.initial_tick_ms = \"0\"\n", 1, 25,
       "board.initial_tick_ms", "must be an integer, not a string"},
      {"an unknown key of the board", "[board]\ninitial_tick = 5\n", 2, 1, "board.initial_tick",
       "the keys of [board] are initial_tick_ms"},
      // What the file holds, quoted escaped: no zero byte, terminal control or raw byte outside
      // ASCII reaches the message.
      {"a zero byte in a key", "[power]\n\"a\\u0000b\" = 1\n", 2, 1, "power.\"a\\x00b\"",
       "unknown key 'power.\"a\\x00b\"'; the keys of [power]"},
      {"a terminal control in a text", "[identity]\nmodel = \"\\u001b[2J\"\n", 2, 9,
       "identity.model", "printable text, 1 to 100 characters, not \"\\x1B[2J\""},
      {"a quote in an address", "[pdp]\naddress = '1.2.3.\"4'\n", 2, 11, "pdp.address",
       "not \"1.2.3.\\\"4\""},
      {"text outside ASCII in a command key",
       "[latency.commands]\n\"AT\xc2\xa1\" = 5\n\"at\xc2\xa1\" = 6\n", 3, 1,
       "latency.commands.\"at\\xC2\\xA1\"", "is the same command as 'AT\\xC2\\xA1'"},
      {"text outside ASCII in a key the parser quotes", "\"\xc2\xa1\" = 1\n\"\xc2\xa1\" = 2\n", 2,
       7, "", "cannot redefine existing integer '\"??"},
      // toml++ 3.3 meets a byte outside ASCII that is neither in a string nor in a comment with
      // undefined behaviour; the loader refuses it first.
      {"a key outside ASCII", "[power]\n\xc2\xa1 = 1\n", 2, 1, "",
       "non-ASCII byte \\xC2 outside a string or comment: a key that holds one must be quoted"},
      {"a value outside ASCII", "# caf\xc3\xa9\na = \"\xc3\xa9\" \xc2\xa0\n", 2, 9, "",
       "non-ASCII byte \\xC2 outside"},
      {"after a multi-line string", "a = \"\"\"x\"\"\"\"\" \xc3\xa9 = 1\n", 1, 15, "",
       "non-ASCII byte \\xC3 outside"},
      // Found by the scenario fuzzer: toml++ scans the refused value on into the quotes.
      {"a value that runs into a quote", "\"caf\xc3\xa9\" = 1flow.'AT+\xc3\xa9']\n", 1, 10, "",
       "could not determine value type"},
      // toml++ 3.3 tests the first text after a line-ending backslash for whitespace, which for
      // most characters outside ASCII is undefined behaviour. Found by the scenario fuzzer.
      {"text outside ASCII after a line-ending backslash",
       "5=\"\"\"\"\"N\\\n\n  E\\\n\xef\xbb\xbd)o\"\"\"\"\"", 4, 1, "",
       "non-ASCII byte \\xEF as the first text after a line-ending backslash"},
      {"after a line-ending backslash and blanks", "a = \"\"\"x\\  \t\r\n \xc2\xa1\"\"\"\n", 2, 2,
       "", "non-ASCII byte \\xC2 as the first text after"},
      // Not TOML at all: the parser's own words, with its place.
      {"unclosed table header", "# ok\n[power\n", 2, 7, "", ""},
      {"a key given twice", "[power]\nboot_time_ms = 1\nboot_time_ms = 2\n", 3, 16, "",
       "cannot redefine"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    scenario.power.boot_time = 42;
    FileError error;
    ASSERT_FALSE(modem::ParseScenario(c.text, "dir/bad.toml", &scenario, &error));
    EXPECT_EQ(error.kind, FileError::Kind::kInvalid);
    EXPECT_EQ(error.file, "dir/bad.toml");
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.column, c.column);
    EXPECT_EQ(error.key, c.key);
    const std::string place =
        "dir/bad.toml:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": ";
    EXPECT_THAT(error.Message(), testing::StartsWith(place));
    EXPECT_THAT(error.Message(), testing::HasSubstr(c.what));
    EXPECT_GT(error.Message().size(), place.size());
    EXPECT_EQ(scenario.power.boot_time, 42U) << "a failed parse changed the scenario";
  }
}

TEST(Scenario, TextOutsideAsciiIsFineInStringsAndComments) {
  Scenario scenario;
  FileError error;
  ASSERT_TRUE(
      modem::ParseScenario("# Caf\xc3\xa9 \xc2\xa1\n"
                           "[overrides.\"ATI\xc2\xa1\"]  # \xe2\x80\x94 a comment\n"
                           "reply = \"\xc2\xa1 # not a comment\"\n"
                           "[overrides.'AT+\xc3\xa9']\n"
                           "reply = \"\"\"\n\xc3\xa9 \"quoted\" \\\"\"\" \xc3\xa9\n\"\"\"\n"
                           "[overrides.\"AT+X\"]\n"
                           "reply = '''\xc3\xa9''''\n",
                           "utf8.toml", &scenario, &error))
      << error.Message();
  ASSERT_EQ(scenario.overrides.size(), 3U);
  EXPECT_EQ(scenario.overrides[0].reply, "\xc2\xa1 # not a comment");
  EXPECT_EQ(scenario.overrides[1].reply, "\xc3\xa9 \"quoted\" \"\"\" \xc3\xa9\n");
  EXPECT_EQ(scenario.overrides[2].reply, "\xc3\xa9'");
  // Beside a line-ending backslash, but not where the parser tests for whitespace.
  ASSERT_TRUE(modem::ParseScenario(
      "[overrides.\"ATI\"]\nreply = \"\"\"\xc3\xa9\\\n  x\xc3\xa9\\u00e9\"\"\"\n", "utf8.toml",
      &scenario, &error))
      << error.Message();
  EXPECT_EQ(scenario.overrides[0].reply, "\xc3\xa9x\xc3\xa9\xc3\xa9");
}

// However long the value, its quote in a message stays a line's worth.
TEST(Scenario, MessagesCutALongQuote) {
  const std::string huge(1 << 20, 'x');
  for (const std::string& text :
       {"[identity]\nmodel = \"" + huge + "\"\n", "[power]\n" + huge + " = 1\n",
        "[overrides.\"AT" + huge + "\"]\nsilent = 1\n",
        // The parser's own words quote the key, which escaping would lengthen further.
        "\"" + huge + "\" = 1\n\"" + huge + "\" = 2\n",
        "\"\xc3\xa9" + huge + "\" = 1\n\"\xc3\xa9" + huge + "\" = 2\n"}) {
    Scenario scenario;
    FileError error;
    ASSERT_FALSE(modem::ParseScenario(text, "long.toml", &scenario, &error));
    EXPECT_LT(error.Message().size(), 400U) << error.Message().substr(0, 400);
    EXPECT_THAT(error.Message(), testing::HasSubstr("xxx..."));
  }
}

TEST(Scenario, MissingOrUnreadableFileIsNotAnInvalidOne) {
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case kCases[] = {
      {"/nonexistent/scenario.toml", "No such file or directory"},
      {kScenarios.string(), "Is a directory"},
      {"/dev/zero", "not a regular file or a pipe"},  // a device would never end
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    Scenario scenario;
    FileError error;
    ASSERT_FALSE(modem::LoadScenario(c.path, &scenario, &error));
    EXPECT_EQ(error.kind, FileError::Kind::kUnreadable);
    EXPECT_EQ(error.Message(), "cannot read '" + c.path + "': " + c.reason);
  }
}

// A file larger than the limit is refused without being read to its end.
TEST(Scenario, FileLargerThanTheLimitIsRefused) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  struct Case {
    const char* name;
    size_t size;
    bool read;
  };
  const Case kCases[] = {
      {"limit.toml", modem::kMaxInputFile, true},
      {"over_limit.toml", modem::kMaxInputFile + 1, false},
  };
  for (const Case& c : kCases) {
    // Named by the process, so that two builds' tests running at once keep apart.
    const std::string path = (dir / (std::to_string(getpid()) + c.name)).string();
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      const std::string comment = "#" + std::string(c.size - 2, 'x') + "\n";
      ASSERT_EQ(std::fwrite(comment.data(), 1, comment.size(), f), comment.size());
      std::fclose(f);
    }
    Scenario scenario;
    FileError error;
    EXPECT_EQ(modem::LoadScenario(path, &scenario, &error), c.read) << c.name;
    if (!c.read) {
      EXPECT_EQ(error.kind, FileError::Kind::kInvalid);
      EXPECT_EQ(error.Message(),
                path + ": larger than 1 MiB, the most a scenario or replay file may hold");
    }
    std::filesystem::remove(path);
  }
}

// The documentation's examples are files too: each fenced block of scenarios/README.md.
std::vector<std::string> FencedBlocks(const std::string& text, std::string_view language) {
  std::vector<std::string> blocks;
  const std::string open = "```" + std::string(language) + "\n";
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    const size_t start = at + open.size();
    const size_t end = text.find("```", start);
    if (end == std::string::npos) {
      break;
    }
    blocks.push_back(text.substr(start, end - start));
    at = end + 3;
  }
  return blocks;
}

TEST(Scenario, ShippedFilesAndDocumentedExamplesAreValid) {
  std::string readme;
  FileError error;
  ASSERT_TRUE(modem::ReadTextFile((kScenarios / "README.md").string(), &readme, &error))
      << error.Message();

  std::vector<std::string> scenarios = FencedBlocks(readme, "toml");
  std::vector<std::string> replays = FencedBlocks(readme, "replay");
  EXPECT_EQ(scenarios.size(), 15U);
  EXPECT_EQ(replays.size(), 1U);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kScenarios)) {
    std::string text;
    ASSERT_TRUE(modem::ReadTextFile(entry.path().string(), &text, &error)) << error.Message();
    if (entry.path().extension() == ".toml") {
      scenarios.push_back(text);
      ++files;
    } else if (entry.path().extension() == ".replay") {
      replays.push_back(text);
      ++files;
    }
  }
  EXPECT_GE(files, 3U);
  for (const std::string& text : scenarios) {
    SCOPED_TRACE(text);
    Scenario scenario;
    EXPECT_TRUE(modem::ParseScenario(text, "example.toml", &scenario, &error)) << error.Message();
  }
  for (const std::string& text : replays) {
    SCOPED_TRACE(text);
    modem::ReplayScript script;
    EXPECT_TRUE(modem::ParseReplay(text, "example.replay", &script, &error)) << error.Message();
    EXPECT_FALSE(script.exchanges.empty());
  }
}

}  // namespace
