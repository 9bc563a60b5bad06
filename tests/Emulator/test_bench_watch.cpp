// The monitor breaks on the trace's lines strike on what the trace prints: the line as it is
// gathered (silences and LF begin new ones), escaped, once a line, and only for the line named.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "Emulator/debug/bench_watch.h"
#include "Engine/trace_vcd.h"

namespace emu::debug {
namespace {

using sim::Signal;

constexpr uint32_t kBaud = 115200;
const sim::Nanos kChar = sim::BitTimes(10, kBaud);

struct Fixture {
  std::vector<std::string> struck;  // the strikes' lines, one per strike
  BenchWatch watch{[this] {
    struck.push_back(watch.struck()->line);
    watch.ClearStrike();  // as the server does at each resume
  }};
  sim::Nanos t = 0;

  void Add(int number, const std::string& what) {
    std::string error;
    auto p = ParseBenchPattern(number, what, &error);
    ASSERT_TRUE(p) << error;
    watch.Add(*p);
  }
  // Back to back on `signal`, from `t`.
  void Send(Signal signal, const std::string& bytes) {
    for (char b : bytes) {
      watch.OnUartChar(sim::UartChar{t, signal, static_cast<uint8_t>(b), kBaud});
      t += kChar;
    }
  }
};

TEST(BenchWatch, StrikesAtTheByteThatCompletesTheMatchOnceALine) {
  Fixture f;
  f.Add(1, "USART1 < +CME ERROR");
  f.Send(Signal::kModemLinkRx, "+CME ERR");
  EXPECT_TRUE(f.struck.empty());
  f.Send(Signal::kModemLinkRx, "OR");
  EXPECT_THAT(f.struck, testing::ElementsAre("USART1 < +CME ERROR"));
  // Again in the same line: no strike; in the next one: a strike.
  f.Send(Signal::kModemLinkRx, ": 10 +CME ERROR\r\n+CME ERROR: 3\r\n");
  EXPECT_THAT(f.struck, testing::ElementsAre("USART1 < +CME ERROR", "USART1 < +CME ERROR"));
}

TEST(BenchWatch, MatchesTheEscapedTextOfTheNamedLineOnly) {
  Fixture f;
  f.Add(1, "USART1 < OK\\r\\n");
  f.Send(Signal::kModemLinkTx, "OK\r\n");  // the other direction
  f.Send(Signal::kModemLinkRx, "OK\r");
  EXPECT_TRUE(f.struck.empty());
  f.Send(Signal::kModemLinkRx, "\n");
  EXPECT_THAT(f.struck, testing::ElementsAre("USART1 < OK\\r\\n"));
}

TEST(BenchWatch, ASilenceBeginsANewLineAsInTheTrace) {
  Fixture f;
  f.Add(1, "LPUART1 > PING Result");
  f.Send(Signal::kConsoleTx, "PING Re");
  f.t += sim::kTraceLineGap + 1;
  f.Send(Signal::kConsoleTx, "sult");
  EXPECT_TRUE(f.struck.empty());
  f.t += sim::kTraceLineGap;  // not longer than the gap: the same line
  f.Send(Signal::kConsoleTx, "PING Re");
  f.t += sim::kTraceLineGap;
  f.Send(Signal::kConsoleTx, "sult");
  EXPECT_THAT(f.struck, testing::ElementsAre("LPUART1 > sultPING Result"));
}

TEST(BenchWatch, TheLongestLineEndsOneAsInTheTrace) {
  Fixture f;
  f.Add(1, "USART1 < AB");
  f.Send(Signal::kModemLinkRx, std::string(sim::TraceWriter::kMaxLineBytes - 1, 'x') + "A");
  f.Send(Signal::kModemLinkRx, "B");
  EXPECT_TRUE(f.struck.empty());
}

TEST(BenchWatch, PinsAndNotes) {
  Fixture f;
  f.Add(1, "PB15 1");
  f.Add(2, "EG91 off");
  f.watch.OnPin(sim::PinEdge{0, Signal::kModemPowerKey, 0});
  f.watch.OnPin(sim::PinEdge{0, Signal::kStatusLed, 1});
  f.watch.OnNote(0, "EG91 on");
  EXPECT_TRUE(f.struck.empty());
  f.watch.OnPin(sim::PinEdge{0, Signal::kModemPowerKey, 1});
  f.watch.OnNote(0, "EG91 off: enable line low");
  EXPECT_THAT(f.struck, testing::ElementsAre("PB15 1", "EG91 off: enable line low"));
  EXPECT_TRUE(f.watch.Remove(1));
  EXPECT_FALSE(f.watch.Remove(1));
  f.watch.OnPin(sim::PinEdge{0, Signal::kModemPowerKey, 1});
  EXPECT_EQ(f.struck.size(), 2u);
}

TEST(BenchWatch, WhatNamesNoLine) {
  std::string error;
  for (const char* what : {"USART1 <+CME", "PB15 2", "PB15", "PB3 1", "usart1 < OK", ""}) {
    EXPECT_FALSE(ParseBenchPattern(1, what, &error)) << what;
  }
  auto p = ParseBenchPattern(7, "USART1 > AT+QPING", &error);
  ASSERT_TRUE(p);
  EXPECT_EQ(Describe(*p), "USART1 > AT+QPING");
}

}  // namespace
}  // namespace emu::debug
