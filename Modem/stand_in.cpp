#include "stand_in.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace modem {

namespace {

bool IsExtendedNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::string_view("!%-./:_").find(c) != std::string_view::npos;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Takes the first command off `rest`: its name in upper case and its arguments. A basic command
// is a letter (or & and a letter) with the digits after it; an extended one is + and a name,
// with everything up to the next ';' outside quotes. False when `rest` starts with neither.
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
  while (end < r.size() && std::isdigit(static_cast<unsigned char>(r[end])) != 0) {
    ++end;
  }
  *name = Upper(r.substr(0, letter + 1));
  *args = r.substr(letter + 1, end - letter - 1);
  *rest = r.substr(end);
  return true;
}

// The 0/1 switch of a basic command: no digits means 0, as for every basic command.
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

}  // namespace

// ----- result codes

std::string_view CmeErrorText(int number) {
  struct Text {
    int number;
    std::string_view text;
  };
  static constexpr Text kTexts[] = {
      {cme::kPhoneFailure, "phone failure"},
      {cme::kOperationNotAllowed, "operation not allowed"},
      {cme::kOperationNotSupported, "operation not supported"},
      {cme::kSimNotInserted, "SIM not inserted"},
      {cme::kSimPinRequired, "SIM PIN required"},
      {12, "SIM PUK required"},
      {cme::kSimFailure, "SIM failure"},
      {cme::kSimBusy, "SIM busy"},
      {15, "SIM wrong"},
      {16, "incorrect password"},
      {20, "memory full"},
      {21, "invalid index"},
      {22, "not found"},
      {cme::kNoNetworkService, "no network service"},
      {31, "network timeout"},
      {32, "network not allowed - emergency calls only"},
      {cme::kIncorrectParameters, "incorrect parameters"},
      {cme::kUnknown, "unknown"},
  };
  for (const Text& t : kTexts) {
    if (t.number == number) {
      return t.text;
    }
  }
  return {};
}

std::string FormatResult(const Result& result, const ReplyForm& form) {
  std::string text;
  int numeric = 0;
  switch (result.code) {
    case Result::Code::kOk:
      text = "OK";
      numeric = 0;
      break;
    case Result::Code::kError:
      text = "ERROR";
      numeric = 4;
      break;
    case Result::Code::kCmeError:
      if (form.cmee == 0) {
        text = "ERROR";
        numeric = 4;
        break;
      }
      numeric = -1;  // no number of its own: the text stands in either form
      {
        const std::string_view name = CmeErrorText(result.cme);
        text = "+CME ERROR: " +
               (form.cmee == 2 && !name.empty() ? std::string(name) : std::to_string(result.cme));
      }
      break;
  }
  if (form.verbose) {
    return "\r\n" + text + "\r\n";
  }
  return (numeric >= 0 ? std::to_string(numeric) : text) + "\r";
}

std::string FormatInfo(std::string_view text, const ReplyForm& form) {
  return (form.verbose ? "\r\n" : "") + std::string(text) + "\r\n";
}

// ----- the stand-in

StandIn::StandIn(Scenario scenario) : scenario_(std::move(scenario)) {}

const std::vector<StandIn::Command>& StandIn::Commands() {
  static const std::vector<Command> kCommands = {
      {"E", &StandIn::Echo},
      {"V", &StandIn::Verbose},
      {"+CMEE", &StandIn::ErrorMode},
  };
  return kCommands;
}

void StandIn::SwitchedOn() {
  SwitchedOff();
  const Scenario::Power& power = scenario_.power;
  After(power.boot_time, [this] { booted_ = true; });
  for (size_t i = 0; i < power.boot_lines.size(); ++i) {
    std::string line = "\r\n" + power.boot_lines[i] + "\r\n";
    After(power.boot_time + i * power.boot_line_spacing,
          [this, line = std::move(line)] { output().Send(line); });
  }
}

void StandIn::SwitchedOff() {
  booted_ = false;
  reader_.Reset();
  echo_ = true;
  form_ = ReplyForm();
}

// Until it has booted the module does not listen.
void StandIn::Received(uint8_t value) {
  if (!booted_) {
    return;
  }
  const LineReader::Took took = reader_.Take(value);
  if (took != LineReader::Took::kIgnored && echo_) {
    output().Send(std::string(1, static_cast<char>(value)));
  }
  if (took == LineReader::Took::kEnd) {
    Execute(reader_.line(), reader_.overflowed());
  }
}

void StandIn::Execute(std::string_view line, bool overflowed) {
  if (line.empty()) {
    return;  // a bare CR is no command
  }
  std::vector<std::string> info;
  Result result = Result::Error();
  if (!overflowed && line.size() >= 2 && (line[0] == 'A' || line[0] == 'a') &&
      (line[1] == 'T' || line[1] == 't')) {
    result = Run(line.substr(2), &info);
  }
  // Settings the line changed (ATV0) already shape its own reply.
  std::string reply;
  for (const std::string& text : info) {
    reply += FormatInfo(text, form_);
  }
  reply += FormatResult(result, form_);
  // The latency counts from the CR, not from the end of its echo.
  output().NotBefore(sim::board().Now() + scenario_.LatencyFor(line));
  output().Send(reply);
}

Result StandIn::Run(std::string_view commands, std::vector<std::string>* info) {
  std::string_view rest = commands;
  while (!rest.empty()) {
    if (rest[0] == ';') {
      rest.remove_prefix(1);
      continue;
    }
    std::string name;
    std::string_view args;
    if (!NextCommand(&rest, &name, &args)) {
      return Result::Error();
    }
    const auto& table = Commands();
    const auto command =
        std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
    if (command == table.end()) {
      return Result::Error();
    }
    const Result result = (this->*command->handler)(args, info);
    if (!result.ok()) {
      return result;
    }
  }
  return Result::Ok();
}

Result StandIn::Echo(std::string_view args, std::vector<std::string>*) {
  return Switch(args, &echo_) ? Result::Ok() : Result::Error();
}

Result StandIn::Verbose(std::string_view args, std::vector<std::string>*) {
  return Switch(args, &form_.verbose) ? Result::Ok() : Result::Error();
}

Result StandIn::ErrorMode(std::string_view args, std::vector<std::string>* info) {
  if (args == "?") {
    info->push_back("+CMEE: " + std::to_string(form_.cmee));
    return Result::Ok();
  }
  if (args == "=?") {
    info->push_back("+CMEE: (0-2)");
    return Result::Ok();
  }
  if (args.size() < 2 || args[0] != '=' || !std::all_of(args.begin() + 1, args.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    return Result::Error();
  }
  const std::string_view digits = args.substr(1);
  if (digits.size() > 1 || digits[0] > '2') {
    return Result::CmeError(cme::kIncorrectParameters);
  }
  form_.cmee = digits[0] - '0';
  return Result::Ok();
}

}  // namespace modem
