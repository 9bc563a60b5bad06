#include "Modem/replay.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "Engine/escape.h"
#include "Modem/scenario.h"

namespace modem {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower >= 'a' && lower <= 'f') {
    return lower - 'a' + 10;
  }
  return -1;
}

// Decodes \r, \n, \\ and \xHH; false with what follows the offending backslash in `bad` for
// anything else.
bool Unescape(std::string_view text, std::string* out, std::string* bad) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out->push_back(text[i]);
      continue;
    }
    const std::string_view rest = text.substr(i + 1);
    if (rest.empty()) {
      bad->clear();
      return false;
    }
    switch (rest[0]) {
      case 'r':
        out->push_back('\r');
        ++i;
        continue;
      case 'n':
        out->push_back('\n');
        ++i;
        continue;
      case '\\':
        out->push_back('\\');
        ++i;
        continue;
      case 'x':
        if (rest.size() >= 3 && HexDigit(rest[1]) >= 0 && HexDigit(rest[2]) >= 0) {
          out->push_back(static_cast<char>(HexDigit(rest[1]) * 16 + HexDigit(rest[2])));
          i += 3;
          continue;
        }
        *bad = rest.substr(0, std::min<size_t>(rest.size(), 3));
        return false;
      default:
        *bad = rest.substr(0, 1);
        return false;
    }
  }
  return true;
}

bool Millis(std::string_view text, sim::Nanos* out) {
  if (text.empty() || text.size() > 12 || !std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    return false;
  }
  int64_t ms = 0;
  for (const char c : text) {
    ms = ms * 10 + (c - '0');
  }
  if (ms > kMaxScenarioMillis) {
    return false;
  }
  *out = static_cast<sim::Nanos>(ms) * sim::kMillisecond;
  return true;
}

bool Blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

bool ParseReplay(std::string_view text, const std::string& path, ReplayScript* out,
                 FileError* error, std::vector<FileError>* warnings) {
  int number = 0;
  const auto at_line = [&](std::string what) {
    FileError e;
    e.kind = FileError::Kind::kInvalid;
    e.file = path;
    e.line = number;
    e.what = std::move(what);
    return e;
  };
  const auto fail = [&](std::string what) {
    *error = at_line(std::move(what));
    return false;
  };
  std::vector<FileError> found;

  ReplayScript script;
  // Where '<' and '@' lines go: the boot output, or the reply of the latest '>'.
  const auto current = [&]() -> ReplayOutput& {
    return script.exchanges.empty() ? script.boot : script.exchanges.back().reply;
  };
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t eol = text.find('\n', pos);
    std::string_view line = text.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
    pos = eol == std::string_view::npos ? text.size() : eol + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);  // a file saved with CR LF line ends
    }
    if (Blank(line) || line[0] == '#') {
      continue;
    }
    const size_t space = line.find(' ');
    const std::string_view prefix = line.substr(0, space);
    const std::string_view body =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);

    if (prefix == ">") {
      if (body.empty()) {
        return fail("'>' needs the command line the firmware sends, e.g. '> AT+CSQ'");
      }
      if (body.back() == ' ' || body.back() == '\t') {
        found.push_back(at_line("warning: the command line " + Quote(body) +
                                " ends in a blank, as no command line the firmware sends does: "
                                "its reply will never be played"));
      }
      script.exchanges.push_back({std::string(body), {}, number});
    } else if (prefix == "<" || prefix == "<|") {
      std::string bytes;
      std::string bad;
      if (!Unescape(body, &bytes, &bad)) {
        // The backslash as the file has it, what follows escaped.
        return fail("bad escape '\\" + sim::Escape(bad, '\'') +
                    "'; the escapes are \\r, \\n, \\\\ and \\xHH");
      }
      if (prefix == "<") {
        bytes += "\r\n";
      }
      current().push_back({0, std::move(bytes)});
    } else if (prefix == "@") {
      sim::Nanos pause = 0;
      if (!Millis(body, &pause)) {
        return fail("bad number " + Quote(body) + " after '@': milliseconds from 0 to " +
                    std::to_string(kMaxScenarioMillis));
      }
      current().push_back({pause, {}});
    } else {
      return fail("unknown prefix " + Quote(prefix) +
                  "; a line is '# comment', '> command', '< line', '<| bytes' or '@ ms'");
    }
  }
  *out = std::move(script);
  if (warnings != nullptr) {
    *warnings = std::move(found);
  }
  return true;
}

bool LoadReplay(const std::string& path, ReplayScript* out, FileError* error,
                std::vector<FileError>* warnings) {
  std::string text;
  return ReadTextFile(path, &text, error) && ParseReplay(text, path, out, error, warnings);
}

ReplayModem::ReplayModem(sim::Scheduler& scheduler, const sim::ModemSide& wires,
                         ReplayScript script)
    : Modem(scheduler, wires), script_(std::move(script)) {
  for (const ReplayScript::Exchange& e : script_.exchanges) {
    queues_[e.command].replies.push_back(&e.reply);
  }
}

void ReplayModem::SwitchedOn() {
  SwitchedOff();
  Play(script_.boot);
}

void ReplayModem::SwitchedOff() {
  reader_.Reset();
  for (auto& [command, queue] : queues_) {
    queue.next = 0;
  }
}

void ReplayModem::Received(uint8_t value) {
  if (reader_.Take(value) != LineReader::Took::kEnd) {
    return;
  }
  const std::string& line = reader_.line();
  if (line.empty() && !reader_.overflowed()) {
    return;
  }
  const auto found = reader_.overflowed() ? queues_.end() : queues_.find(line);
  if (found == queues_.end()) {
    Note("EG91 replay: no reply for '" + sim::Escape(line) + "'");
    output().Send(kReplayUnknownCommand);
    return;
  }
  Queue& queue = found->second;
  const ReplayOutput& reply = *queue.replies[std::min(queue.next, queue.replies.size() - 1)];
  ++queue.next;
  Play(reply);
}

void ReplayModem::Play(const ReplayOutput& steps) {
  for (const ReplayStep& step : steps) {
    if (step.pause != 0) {
      output().Pause(step.pause);
    } else {
      output().Send(step.bytes);
    }
  }
}

}  // namespace modem
