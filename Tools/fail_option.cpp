#include "Tools/fail_option.h"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace tools {

namespace {

// A failable call whose result the firmware ignores (main calls it and goes on): failing it would
// change nothing, so --fail refuses it instead of accepting a fault that does nothing.
constexpr std::string_view kResultIgnored = "HAL_Init";

}  // namespace

std::string FailableList() {
  std::string list;
  for (const std::string_view name : sim::kFailableNames) {
    if (name != kResultIgnored) {
      list += (list.empty() ? "" : " ") + std::string(name);
    }
  }
  return list;
}

std::string FailPointList() {
  std::string list;
  for (const emu::FailPointInfo& f : emu::FailPoints()) {
    list += (list.empty() ? "" : "; ") + std::string(f.name) + " (" + std::string(f.what) + ")";
  }
  return list;
}

bool ParseFail(const std::string& text, FailSpec* out, std::string* error) {
  const auto colon = text.find(':');
  out->name = text.substr(0, colon);
  out->nth = 0;
  if (out->name == kResultIgnored) {
    *error = "--fail: the firmware ignores what " + out->name +
             " returns, so failing it changes nothing; one of: " + FailableList();
    return false;
  }
  const std::optional<sim::Failable> call = sim::FailableNamed(out->name);
  if (!call) {
    *error = "--fail: unknown vendor call '" + out->name + "'; one of: " + FailableList();
    return false;
  }
  out->call = *call;
  if (colon != std::string::npos) {
    const std::string count = text.substr(colon + 1);
    char* end = nullptr;
    const unsigned long n = strtoul(count.c_str(), &end, 10);
    if (count.empty() || *end != '\0' || n == 0 || n > 1000000 || count[0] == '-') {
      *error = "--fail: '" + text + "': the call number after ':' must be 1 or more";
      return false;
    }
    out->nth = static_cast<unsigned>(n);
  }
  return true;
}

bool ParseFailPoint(const std::string& text, emu::InjectedFailures* out, std::string* error) {
  const std::optional<emu::FailPoint> point = emu::FindFailPoint(text);
  if (!point) {
    std::string names;
    for (const emu::FailPointInfo& f : emu::FailPoints()) {
      names += (names.empty() ? "" : " ") + std::string(f.name);
    }
    *error = "--fail: unknown fault of the image '" + text + "'; one of: " + names;
    return false;
  }
  out->Add(*point);
  return true;
}

}  // namespace tools
