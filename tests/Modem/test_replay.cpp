// Playing back a captured session: the file format and its errors, the per-command reply
// queues, and when the replayed output comes.
#include <gmock/gmock.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/escape.h"
#include "Modem/replay.h"
#include "gpio.h"
#include "tests/support/fixture.h"

namespace {

using modem::ReplayOutput;
using modem::ReplayScript;
using modem::ReplayStep;
using sim::kMillisecond;
using sim::kSecond;
using sim::Nanos;
using test::board;

ReplayScript Parse(std::string_view text) {
  ReplayScript script;
  modem::FileError error;
  EXPECT_TRUE(modem::ParseReplay(text, "session.replay", &script, &error)) << error.Message();
  return script;
}

// ----- the file

TEST(ReplayFile, ReadsBootOutputAndRepliesWithTheirEscapesAndPauses) {
  const ReplayScript script = Parse(
      "# captured on the bench\n"
      "\n"
      "@ 5000\n"
      "<\n"
      "< RDY\n"
      "   \t\n"
      "> AT+CSQ\r\n"  // a file saved with CR LF line ends
      "@ 12\r\n"
      "< +CSQ: 20,99\\r\\n\\\\ \\x41\\x7e\n"
      "<| OK\n"
      "<|\n"
      "> ATI\n"
      "> AT+CSQ\n"
      "@ 0\n");
  EXPECT_EQ(script.boot, (ReplayOutput{{5000 * kMillisecond, ""}, {0, "\r\n"}, {0, "RDY\r\n"}}));
  ASSERT_EQ(script.exchanges.size(), 3U);
  EXPECT_EQ(script.exchanges[0].command, "AT+CSQ");
  EXPECT_EQ(script.exchanges[0].line, 7);
  EXPECT_EQ(
      script.exchanges[0].reply,
      (ReplayOutput{{12 * kMillisecond, ""}, {0, "+CSQ: 20,99\r\n\\ A~\r\n"}, {0, "OK"}, {0, ""}}));
  EXPECT_EQ(script.exchanges[1].command, "ATI");
  EXPECT_TRUE(script.exchanges[1].reply.empty());
  EXPECT_EQ(script.exchanges[2].command, "AT+CSQ");
  EXPECT_EQ(script.exchanges[2].reply, (ReplayOutput{{0, ""}}));
}

TEST(ReplayFile, ReportsEachMalformedLineWithItsNumber) {
  struct Case {
    const char* text;
    int line;
    const char* what;  // the start of the message after "FILE:LINE: "
  };
  constexpr Case kCases[] = {
      {"> AT\n< OK\n? what\n", 3, "unknown prefix '?'"},
      {"# fine\n>AT\n", 2, "unknown prefix '>AT'"},
      {"<< RDY\n", 1, "unknown prefix '<<'"},
      {" < RDY\n", 1, "unknown prefix ''"},
      {"\n\n<\tRDY\n", 3, "unknown prefix '<\\x09RDY'"},
      {"\x1b[2J\x1b[31m<\n", 1, "unknown prefix '\\x1B[2J\\x1B[31m<'"},
      {"@ \xff\xfe\n", 1, "bad number '\\xFF\\xFE' after '@'"},
      {"< \\\x1b\n", 1, "bad escape '\\\\x1B'"},
      {"@ 'quoted'\n", 1, "bad number '\\'quoted\\'' after '@'"},
      {"< a\\qb\n", 1, "bad escape '\\q'"},
      {"> AT\n< OK\\\n", 2, "bad escape '\\'"},
      {"<| \\x4\n", 1, "bad escape '\\x4'"},
      {"<| \\xG1\n", 1, "bad escape '\\xG1'"},
      {"> AT\n\n\n@ soon\n", 4, "bad number 'soon' after '@'"},
      {"@\n", 1, "bad number '' after '@'"},
      {"@ -5\n", 1, "bad number '-5' after '@'"},
      {"@ 1.5\n", 1, "bad number '1.5' after '@'"},
      {"@ 86400001\n", 1, "bad number '86400001' after '@'"},
      {"@ 99999999999999999999\n", 1, "bad number '99999999999999999999' after '@'"},
      {"< RDY\n>\n", 2, "'>' needs the command line"},
      {"< RDY\n> \n", 2, "'>' needs the command line"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(sim::Escape(c.text));
    ReplayScript script;
    script.boot = {{0, "untouched"}};
    modem::FileError error;
    ASSERT_FALSE(modem::ParseReplay(c.text, "bad.replay", &script, &error));
    EXPECT_EQ(error.kind, modem::FileError::Kind::kInvalid);
    EXPECT_EQ(error.line, c.line);
    const std::string start = "bad.replay:" + std::to_string(c.line) + ": " + c.what;
    EXPECT_EQ(error.Message().substr(0, start.size()), start) << error.Message();
    EXPECT_EQ(script.boot, (ReplayOutput{{0, "untouched"}}));
  }
}

// A message quotes the file's bytes as the trace shows them and cuts a long quote, so that a zero
// byte cannot end it early and a megabyte line cannot flood it.
TEST(ReplayFile, MessagesQuoteTheFileEscapedAndCut) {
  struct Case {
    std::string text;
    std::string what;
  };
  const Case kCases[] = {
      {std::string("?\0rest\n", 7), "unknown prefix '?\\x00rest'; a line is"},
      {"@ " + std::string(1 << 20, '7') + "\n", "bad number '77777"},
      {std::string(1 << 20, '\x1b') + "\n", "unknown prefix '\\x1B\\x1B"},
  };
  for (const Case& c : kCases) {
    ReplayScript script;
    modem::FileError error;
    ASSERT_FALSE(modem::ParseReplay(c.text, "bad.replay", &script, &error));
    const std::string message = error.Message();
    SCOPED_TRACE(sim::Escape(message));
    EXPECT_EQ(message.find(c.what), std::string("bad.replay:1: ").size());
    EXPECT_LT(message.size(), 200U);
    EXPECT_TRUE(std::all_of(message.begin(), message.end(),
                            [](char ch) { return ch >= 0x20 && ch < 0x7F; }));
  }
}

// The firmware's command lines never end in a blank, so such a line's reply could never play.
TEST(ReplayFile, WarnsOfACommandLineThatEndsInABlank) {
  ReplayScript script;
  modem::FileError error;
  std::vector<modem::FileError> warnings;
  ASSERT_TRUE(modem::ParseReplay("> AT \n< OK\n> AT+CSQ\n< +CSQ: 9,99\n\n> ATE0\t\n", "w.replay",
                                 &script, &error, &warnings))
      << error.Message();
  ASSERT_EQ(warnings.size(), 2U);
  EXPECT_EQ(warnings[0].Message(),
            "w.replay:1: warning: the command line 'AT ' ends in a blank, as no command line the "
            "firmware sends does: its reply will never be played");
  EXPECT_EQ(warnings[1].line, 6);
  EXPECT_THAT(warnings[1].Message(), testing::StartsWith("w.replay:6: warning: the command line "
                                                         "'ATE0\\x09' ends in a blank"));
  EXPECT_EQ(script.exchanges.size(), 3U) << "a warning refuses nothing";

  ASSERT_TRUE(modem::ParseReplay("> AT\n< OK \n", "fine.replay", &script, &error, &warnings));
  EXPECT_TRUE(warnings.empty()) << "blanks the modem sends are its own business";
}

TEST(ReplayFile, MissingFileIsUnreadableNotInvalid) {
  ReplayScript script;
  modem::FileError error;
  ASSERT_FALSE(modem::LoadReplay("/nonexistent/session.replay", &script, &error));
  EXPECT_EQ(error.kind, modem::FileError::Kind::kUnreadable);
  EXPECT_EQ(error.Message(),
            "cannot read '/nonexistent/session.replay': No such file or directory");
}

// ----- the replay modem on the board

class ReplayModemTest : public test::BoardTest {
 protected:
  void Start(std::string_view file) {
    modem_.reset();
    test::PowerOnReset();
    MX_GPIO_Init();
    ASSERT_EQ(MX_USART1_UART_Init(), 0);
    modem_ = std::make_unique<modem::ReplayModem>(test::board().scheduler,
                                                  test::board().wiring.Modem(), Parse(file));
    modem_->Attach();
    heard_ = test::ModemOutput();
  }

  // Presses the power key for `hold` with the enable line high; returns when it was pressed.
  static Nanos Press(Nanos hold) {
    test::DriveModemLine(LTE_ENABLE_Pin, true);
    return test::PressPowerKey(hold);
  }

  std::string Exchange(std::string_view text) {
    test::TypeOnModemLink(text);
    test::Wait(500 * kMillisecond);
    return heard_.NewText();
  }

  std::unique_ptr<modem::ReplayModem> modem_;
  test::ModemOutput heard_;
};

TEST_F(ReplayModemTest, EachCommandTakesItsOwnRepliesInFileOrderAndRepeatsItsLast) {
  Start(
      "> AT\n"
      "< A1\n"
      "> AT+CSQ\n"
      "< S1\n"
      "> AT\n"
      "<\n"
      "< A2\n"
      "> ATI\n"
      "> ATE0\n"
      "<| E\\r\n");
  Press(550 * kMillisecond);
  test::Wait(kSecond);
  EXPECT_EQ(heard_.NewText(), "");  // no boot output in the file, and none of its own

  struct Step {
    const char* send;
    const char* expect;
  };
  constexpr Step kSteps[] = {
      {"AT\r\n", "A1\r\n"},      // no echo: only what the file says
      {"AT+CSQ\r\n", "S1\r\n"},  // another command's queue is its own
      {"AT\r\n", "\r\nA2\r\n"},  // the second reply to AT
      {"AT\r\n", "\r\nA2\r\n"},  // used up: the last one repeats
      {"AT+CSQ\r", "S1\r\n"},    // a queue of one repeats at once
      {"ATI\r\n", ""},           // a command the file names but the modem never answered
      {"ATE0\r\n", "E\r"},       // '<|' adds no line end
      {"AT+QPING\r\n", "\r\nERROR\r\n"},
      {"at\r\n", "\r\nERROR\r\n"},  // commands match exactly
      {"\r\n", ""},                 // an empty line is no command
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(sim::Escape(step.send));
    EXPECT_EQ(sim::Escape(Exchange(step.send)), sim::Escape(step.expect));
  }
}

TEST_F(ReplayModemTest, BootOutputIsTimedFromSwitchingOnAndPausesFromTheEndOfTheOutputBefore) {
  Start(
      "@ 3000\n"
      "< RDY\n"
      "@ 250\n"
      "<| +QIND\n"
      "> AT\n"
      "@ 40\n"
      "< OK\n");
  const Nanos char_time = sim::BitTimes(10, 115200);

  // A press too short to switch it on plays nothing.
  Press(499 * kMillisecond);
  test::Wait(5 * kSecond);
  EXPECT_EQ(heard_.NewText(), "");

  const Nanos on = Press(500 * kMillisecond) + 500 * kMillisecond;
  test::Wait(5 * kSecond);
  const std::vector<sim::UartChar> boot = heard_.NewChars();
  ASSERT_EQ(boot.size(), 5U + 5U);
  EXPECT_EQ(boot[0].t, on + 3000 * kMillisecond);
  EXPECT_EQ(boot[4].value, '\n');
  EXPECT_EQ(boot[5].value, '+');
  EXPECT_EQ(boot[5].t, boot[4].t + char_time + 250 * kMillisecond);

  test::TypeOnModemLink("AT\r");
  const Nanos line_end = test::Now();
  test::Wait(kSecond);
  const std::vector<sim::UartChar> reply = heard_.NewChars();
  ASSERT_EQ(reply.size(), 4U);
  EXPECT_EQ(reply[0].t, line_end + 40 * kMillisecond);
}

TEST_F(ReplayModemTest, PowersDownLikeTheStandInAndPlaysTheFileAfreshWhenSwitchedOnAgain) {
  Start(
      "< BOOT\n"
      "> AT\n"
      "< FIRST\n"
      "> AT\n"
      "< SECOND\n");
  Press(550 * kMillisecond);
  test::Wait(kSecond);
  EXPECT_EQ(heard_.NewText(), "BOOT\r\n");
  EXPECT_EQ(Exchange("AT\r"), "FIRST\r\n");

  Press(650 * kMillisecond);
  test::Wait(kSecond);
  EXPECT_EQ(heard_.NewText(), modem::kPoweredDown);
  EXPECT_EQ(modem_->power(), modem::PowerState::kOff);
  EXPECT_EQ(Exchange("AT\r"), "");

  Press(550 * kMillisecond);
  test::Wait(kSecond);
  EXPECT_EQ(heard_.NewText(), "BOOT\r\n");
  EXPECT_EQ(Exchange("AT\r"), "FIRST\r\n");
  EXPECT_EQ(Exchange("AT\r"), "SECOND\r\n");
}

}  // namespace
