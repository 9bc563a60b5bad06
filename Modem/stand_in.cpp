#include "Modem/stand_in.h"

#include <algorithm>
#include <utility>

#include "Modem/at_syntax.h"

namespace modem {

StandIn::StandIn(sim::Scheduler& scheduler, const sim::ModemSide& wires, Scenario scenario)
    : Modem(scheduler, wires),
      scenario_(std::move(scenario)),
      commands_(CommandTable()),
      network_(scenario_, scheduler),
      override_uses_(scenario_.overrides.size(), 0),
      prng_(scenario_.faults.seed) {
  if (scenario_.faults.lose_rate > 0 || scenario_.faults.corrupt_rate > 0) {
    output().SetFilter([this](uint8_t* value) { return Corrupt(value); });
  }
}

// A 64-bit PRNG with a fixed definition (splitmix64), so a seed means the same faults everywhere.
bool StandIn::Corrupt(uint8_t* value) {
  const auto next = [this] {
    uint64_t z = (prng_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  };
  const auto chance = [&next] { return static_cast<double>(next() >> 11) * 0x1.0p-53; };
  const Scenario::Faults& f = scenario_.faults;
  if (f.lose_rate > 0 && chance() < f.lose_rate) {
    return false;
  }
  if (f.corrupt_rate > 0 && chance() < f.corrupt_rate) {
    *value = static_cast<uint8_t>(*value ^ (1U << (next() % 8)));
  }
  return true;
}

void StandIn::SwitchedOn() {
  SwitchedOff();
  const Scenario::Power& power = scenario_.power;
  After(power.boot_time, [this] {
    booted_ = true;
    network_.Booted(Now());
  });
  for (size_t i = 0; i < power.boot_lines.size(); ++i) {
    std::string line = "\r\n" + power.boot_lines[i] + "\r\n";
    After(power.boot_time + i * power.boot_line_spacing,
          [this, line = std::move(line)] { output().Send(line); });
  }
  for (const Scenario::Unsolicited& u : scenario_.faults.unsolicited) {
    std::string line = "\r\n" + u.line + "\r\n";
    const bool mid = u.mid_reply;
    After(u.at, [this, line = std::move(line), mid] {
      if (mid) {
        output().Interject(line);
      } else {
        output().Send(line);
      }
    });
  }
  if (scenario_.faults.reboots && !reboot_done_) {
    reboot_done_ = true;
    After(scenario_.faults.reboot_at, [this] { Reboot(); });
  }
}

void StandIn::SwitchedOff() {
  booted_ = false;
  reader_.Reset();
  echo_ = true;
  form_ = ReplyForm();
  s5_ = '\b';
  last_line_.clear();
  creg_mode_ = scenario_.registration.mode;
  cgreg_mode_ = scenario_.registration.mode;
  cops_alphanumeric_ = scenario_.network_operator.alphanumeric;
  pinging_ = false;
  network_.Reset();
}

// Until it has booted the module does not listen.
void StandIn::Received(uint8_t value) {
  if (!booted_) {
    return;
  }
  // A/ runs the last command line again at once: no end key, no editing.
  if (value == '/' && EqualIgnoringCase(reader_.typing(), "A")) {
    reader_.DropTyping();
    EchoTyped(value, LineReader::Took::kChar);
    // Before any command line, A/ repeats an empty one.
    const std::string again = last_line_.empty() ? "AT" : last_line_;
    Execute(again, false);
    return;
  }
  const LineReader::Took took =
      reader_.Take(value, {static_cast<uint8_t>(form_.s3), static_cast<unsigned char>(s5_)});
  EchoTyped(value, took);
  if (took == LineReader::Took::kEnd) {
    Execute(reader_.line(), reader_.overflowed());
  }
}

// What the echo shows of a typed character: the character itself, or for the editing character
// the erasure of the one before it on the screen.
void StandIn::EchoTyped(uint8_t value, LineReader::Took took) {
  if (!echo_) {
    return;
  }
  using Took = LineReader::Took;
  if (took == Took::kChar || took == Took::kEnd) {
    output().Send(std::string(1, static_cast<char>(value)));
  } else if (took == Took::kErased) {
    output().Send("\b \b");
  }
}

void StandIn::Execute(std::string_view line, bool overflowed) {
  if (line.empty()) {
    return;  // a bare CR is no command
  }
  const Scenario::Override* over = scenario_.OverrideFor(line);
  if (over != nullptr) {
    int& uses = override_uses_[static_cast<size_t>(over - scenario_.overrides.data())];
    if (over->times != 0 && uses >= over->times) {
      over = nullptr;
    } else {
      ++uses;
    }
  }
  const sim::Nanos cr = Now();
  // Blanks and control characters are no part of what the line says.
  const std::string read = WithoutIgnoredCharacters(line);
  const bool command_line = !overflowed && IsCommandLine(read);
  if (command_line) {
    last_line_ = line;
  }
  using Kind = Scenario::Override::Kind;
  if (over != nullptr && over->kind == Kind::kSilent) {
    return;
  }
  std::vector<std::string> info;
  work_ = 0;
  after_reply_.clear();
  Result result = Result::Error();
  std::string reply;
  if (over != nullptr && over->kind == Kind::kReply) {
    reply = over->reply;
  } else {
    if (over != nullptr && over->kind == Kind::kError) {
      result = Result::CmeError(over->error);
    } else if (command_line) {
      result = Run(std::string_view(read).substr(2), &info);
    }
    // Settings the line changed (ATV0) already shape its own reply.
    for (const std::string& text : info) {
      reply += FormatInfo(text, form_);
    }
    reply += FormatResult(result, form_);
  }
  // The latency counts from the CR, not from the end of its echo; a command's own work (a network
  // search, an activation) comes on top.
  const sim::Nanos delay =
      over != nullptr && over->has_delay ? over->delay : scenario_.LatencyFor(line) + work_;
  output().NotBefore(cr + delay);
  output().Send(reply);
  std::vector<std::function<void()>> after = std::move(after_reply_);
  after_reply_.clear();
  for (auto& fn : after) {
    output().Then(std::move(fn));
  }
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
    const auto command = std::find_if(commands_.begin(), commands_.end(),
                                      [&](const Command& c) { return c.name == name; });
    if (command == commands_.end()) {
      return Result::Error();
    }
    const Result result = Dispatch(*command, args, info);
    if (!result.ok()) {
      return result;
    }
  }
  return Result::Ok();
}

Result StandIn::Dispatch(const Command& command, std::string_view args,
                         std::vector<std::string>* info) {
  if (command.name[0] != '+') {
    return (this->*command.run)(args, info);  // a basic command has no forms, only its digits
  }
  Handler handler = nullptr;
  switch (FormOf(args)) {
    case Form::kTest:
      if (command.search != nullptr) {
        return (this->*command.search)({}, info);
      }
      if (!command.test.empty()) {
        info->push_back(command.test);
      }
      return Result::Ok();
    case Form::kRun:
      handler = command.run;
      break;
    case Form::kRead:
      handler = command.read;
      args = {};
      break;
    case Form::kSet:
      handler = command.set;
      args.remove_prefix(1);
      break;
    case Form::kBad:
      break;
  }
  return handler != nullptr ? (this->*handler)(args, info) : command.missing;
}

}  // namespace modem
