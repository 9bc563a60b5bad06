#include "Engine/escape.h"

#include <cstdio>

namespace sim {

namespace {

constexpr std::string_view kCut = "...";

std::string EscapeOne(char ch, char quote) {
  const auto b = static_cast<unsigned char>(ch);
  if (b == '\r') {
    return "\\r";
  }
  if (b == '\n') {
    return "\\n";
  }
  if (b == '\\' || (quote != '\0' && ch == quote)) {
    return std::string{'\\', ch};
  }
  if (b < 0x20 || b >= 0x7F) {
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02X", b);
    return hex;
  }
  return std::string(1, ch);
}

}  // namespace

std::string Escape(std::string_view bytes, char quote, size_t max) {
  const size_t before_cut = max >= kCut.size() ? max - kCut.size() : 0;
  std::string out;
  size_t fits = 0;  // how much of `out` leaves room for the cut mark
  for (const char ch : bytes) {
    const std::string one = EscapeOne(ch, quote);
    if (out.size() + one.size() > max) {
      out.resize(fits);
      return out + std::string(kCut);
    }
    out += one;
    if (out.size() <= before_cut) {
      fits = out.size();
    }
  }
  return out;
}

}  // namespace sim
