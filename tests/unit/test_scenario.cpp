// Scenario files: the defaults, every knob read, every kind of mistake reported with file, line,
// column and key, and the shipped files and documented examples still valid.
#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fixture.h"
#include "replay.h"
#include "scenario.h"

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

TEST(Scenario, MissingOrUnreadableFileIsNotAnInvalidOne) {
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case kCases[] = {
      {"/nonexistent/scenario.toml", "No such file or directory"},
      {kScenarios.string(), "Is a directory"},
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
  EXPECT_EQ(scenarios.size(), 3U);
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
