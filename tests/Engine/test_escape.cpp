// Bytes as people read them: the escapes the trace shows, a quote that must stand escaped, and
// the cut that keeps a long value to a line.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "Engine/escape.h"

namespace {

TEST(Escape, ShowsEveryByteThatIsNotPrintableAsAnEscape) {
  struct Case {
    std::string_view bytes;
    std::string_view shown;
  };
  static constexpr Case kCases[] = {
      {"AT+CSQ", "AT+CSQ"},
      {"\r\nOK\r\n", "\\r\\nOK\\r\\n"},
      {"a\\b", "a\\\\b"},
      {std::string_view("\0\x1b[31m", 6), "\\x00\\x1B[31m"},
      {"\x7f\xc2\xa1\xff", "\\x7F\\xC2\\xA1\\xFF"},
      {"\"quoted\" 'too'", "\"quoted\" 'too'"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(sim::Escape(c.bytes), c.shown);
  }
}

TEST(Escape, EscapesTheQuoteItStandsBetween) {
  EXPECT_EQ(sim::Escape("say \"hi\" 'x'", '"'), "say \\\"hi\\\" 'x'");
  EXPECT_EQ(sim::Escape("say \"hi\" 'x'", '\''), "say \"hi\" \\'x\\'");
}

TEST(Escape, CutsALongTextAtAWholeEscape) {
  struct Case {
    std::string_view bytes;
    size_t max;
    std::string_view shown;
  };
  static constexpr Case kCases[] = {
      {"abcdefgh", 8, "abcdefgh"},    // fits exactly: nothing cut
      {"abcdefghi", 8, "abcde..."},   // one too many
      {"abcd\x01z", 8, "abcd..."},    // \x01 would split
      {"ab\r\ncdef", 8, "ab\\r..."},  // \n would pass the room left for the mark
      {"", 8, ""},
  };
  for (const Case& c : kCases) {
    const std::string shown = sim::Escape(c.bytes, '\0', c.max);
    EXPECT_EQ(shown, c.shown) << c.bytes;
    EXPECT_LE(shown.size(), c.max);
  }
  // 10 MiB of zero bytes: nineteen whole \x00 and the mark.
  const std::string huge = sim::Escape(std::string(10 << 20, '\0'), '\0', 80);
  EXPECT_EQ(huge.size(), 19U * 4U + 3U);
  EXPECT_EQ(huge.substr(huge.size() - 7), "\\x00...");
}

}  // namespace
