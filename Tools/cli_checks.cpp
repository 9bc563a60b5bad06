#include "Tools/cli_checks.h"

#include <cstdlib>

#include "Engine/escape.h"

namespace tools {

namespace {

// As much of an argument as a message quotes.
constexpr size_t kQuotedMax = 80;

}  // namespace

CLI::Validator IsNumber() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        const char* begin = text.c_str();
        char* end = nullptr;
        (void)std::strtod(begin, &end);
        if (text.empty() || end != begin + text.size()) {
          return "'" + sim::Escape(text, '\'', kQuotedMax) + "' is not a number";
        }
        return "";
      },
      "NUMBER");
}

CLI::Validator NotStandardOutput() {
  return CLI::Validator(
      [](const std::string& path) -> std::string {
        return path == "-" ? "'-' is not standard output, which carries the console: give a file "
                             "name (./- for a file named '-')"
                           : "";
      },
      "");
}

}  // namespace tools
