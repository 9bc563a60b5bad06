#include "Modem/at_syntax.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace modem {

namespace {

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool IsExtendedNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::string_view("!%-./:_").find(c) != std::string_view::npos;
}

}  // namespace

std::string Upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) ==
                  std::toupper(static_cast<unsigned char>(b));
         });
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithIgnoringCase(a, b);
}

bool IsCommandLine(std::string_view line) { return StartsWithIgnoringCase(line, "AT"); }

std::string WithoutIgnoredCharacters(std::string_view line) {
  std::string out;
  bool quoted = false;
  for (const char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20U || (c == ' ' && !quoted)) {
      continue;
    }
    quoted = quoted != (c == '"');
    out.push_back(c);
  }
  return out;
}

bool NextCommand(std::string_view* rest, std::string* name, std::string_view* args) {
  const std::string_view r = *rest;
  if (r.empty()) {
    return false;
  }
  if (r[0] == '+') {
    size_t end_of_name = 1;
    while (end_of_name < r.size() && IsExtendedNameChar(r[end_of_name])) {
      ++end_of_name;
    }
    if (end_of_name == 1) {
      return false;
    }
    size_t end = end_of_name;
    bool quoted = false;
    for (; end < r.size() && (quoted || r[end] != ';'); ++end) {
      quoted = quoted != (r[end] == '"');
    }
    *name = Upper(r.substr(0, end_of_name));
    *args = r.substr(end_of_name, end - end_of_name);
    *rest = end < r.size() ? r.substr(end + 1) : std::string_view();
    return true;
  }
  const size_t letter = r[0] == '&' ? 1 : 0;
  if (letter >= r.size() || std::isalpha(static_cast<unsigned char>(r[letter])) == 0) {
    return false;
  }
  size_t end = letter + 1;
  const auto skip_digits = [&] {
    while (end < r.size() && IsDigit(r[end])) {
      ++end;
    }
  };
  skip_digits();
  // An S-parameter goes on with its form: read, test or a value to set.
  if (letter == 0 && (r[0] == 'S' || r[0] == 's') && end < r.size()) {
    if (r[end] == '?') {
      ++end;
    } else if (r[end] == '=') {
      ++end;
      if (end < r.size() && r[end] == '?') {
        ++end;
      } else {
        skip_digits();
      }
    }
  }
  *name = Upper(r.substr(0, letter + 1));
  *args = r.substr(letter + 1, end - letter - 1);
  *rest = r.substr(end);
  return true;
}

Form FormOf(std::string_view args) {
  if (args.empty()) {
    return Form::kRun;
  }
  if (args == "?") {
    return Form::kRead;
  }
  if (args == "=?") {
    return Form::kTest;
  }
  return args[0] == '=' ? Form::kSet : Form::kBad;
}

bool Switch(std::string_view args, bool* out) {
  if (args.empty() || args == "0") {
    *out = false;
    return true;
  }
  if (args == "1") {
    *out = true;
    return true;
  }
  return false;
}

bool SplitArgs(std::string_view text, std::vector<Arg>* out) {
  out->clear();
  size_t at = 0;
  const auto skip_blanks = [&] {
    while (at < text.size() && text[at] == ' ') {
      ++at;
    }
  };
  while (true) {
    skip_blanks();
    Arg arg;
    if (at < text.size() && text[at] == '"') {
      const size_t close = text.find('"', at + 1);
      if (close == std::string_view::npos) {
        return false;
      }
      arg.text = text.substr(at + 1, close - at - 1);
      arg.quoted = true;
      at = close + 1;
      skip_blanks();
    } else {
      const size_t end = std::min(text.find(',', at), text.size());
      std::string_view raw = text.substr(at, end - at);
      while (!raw.empty() && raw.back() == ' ') {
        raw.remove_suffix(1);
      }
      arg.text = raw;
      at = end;
    }
    out->push_back(std::move(arg));
    if (at >= text.size()) {
      return true;
    }
    if (text[at] != ',') {
      return false;
    }
    ++at;
  }
}

bool Number(const Arg& arg, int low, int high, int* out) {
  if (arg.quoted || arg.text.empty() || arg.text.size() > 9 ||
      !std::all_of(arg.text.begin(), arg.text.end(), IsDigit)) {
    return false;
  }
  const int value = std::stoi(arg.text);
  if (value < low || value > high) {
    return false;
  }
  *out = value;
  return true;
}

bool IsIpv4(std::string_view text) {
  int dots = 0;
  int digits = 0;
  int value = 0;
  for (const char c : text) {
    if (c == '.') {
      if (digits == 0 || ++dots > 3) {
        return false;
      }
      digits = 0;
      value = 0;
    } else if (IsDigit(c)) {
      value = value * 10 + (c - '0');
      if (++digits > 3 || value > 255) {
        return false;
      }
    } else {
      return false;
    }
  }
  return dots == 3 && digits > 0;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace modem
