#include "scenario.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace modem {

namespace {

bool IsBareKey(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
  });
}

// The key's full name as a TOML user writes it: power.boot_time_ms, latency.commands."AT+CSQ".
std::string KeyPath(std::string_view parent, std::string_view key) {
  std::string part;
  if (IsBareKey(key)) {
    part = key;
  } else {
    part = "\"";
    for (const char c : key) {
      if (c == '"' || c == '\\') {
        part += '\\';
      }
      part += c;
    }
    part += "\"";
  }
  return parent.empty() ? part : std::string(parent) + "." + part;
}

std::string_view TypeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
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

// One entry of a table, with its full key name.
struct Entry {
  const toml::key* key_;
  const toml::node* node_;
  std::string path;
  const toml::key& key() const { return *key_; }
  const toml::node& node() const { return *node_; }
};

class Reader {
 public:
  Reader(const std::string& file, FileError* error) : file_(file), error_(error) {}

  bool Fail(const toml::source_region& where, std::string key, std::string what) {
    *error_ = FileError{};
    error_->kind = FileError::Kind::kInvalid;
    error_->file = file_;
    error_->line = static_cast<int>(where.begin.line);
    error_->column = static_cast<int>(where.begin.column);
    error_->key = std::move(key);
    error_->what = std::move(what);
    return false;
  }

  // The entries of `table` in the order the file has them, so the first mistake in the file is
  // the one reported; a key not in `known` is an error.
  bool Entries(const toml::table& table, std::string_view parent,
               std::initializer_list<std::string_view> known, std::vector<Entry>* out) {
    out->clear();
    for (auto&& [key, node] : table) {
      out->push_back(Entry{&key, &node, KeyPath(parent, key.str())});
    }
    std::sort(out->begin(), out->end(), [](const Entry& a, const Entry& b) {
      const auto& x = a.key().source().begin;
      const auto& y = b.key().source().begin;
      return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    if (known.size() == 0) {
      return true;
    }
    for (const Entry& e : *out) {
      if (std::find(known.begin(), known.end(), e.key().str()) == known.end()) {
        std::string what = "unknown key '" + e.path + "'; the keys of ";
        what += parent.empty() ? std::string("a scenario") : "[" + std::string(parent) + "]";
        what += " are";
        for (const std::string_view k : known) {
          what += " " + std::string(k);
        }
        return Fail(e.key().source(), e.path, what);
      }
    }
    return true;
  }

  bool Table(const Entry& e, const toml::table** out) {
    *out = e.node().as_table();
    if (*out == nullptr) {
      return Fail(e.node().source(), e.path,
                  "'" + e.path + "' must be a table, not " + std::string(TypeName(e.node())));
    }
    return true;
  }

  bool Millis(const Entry& e, sim::Nanos* out) {
    const auto* value = e.node().as_integer();
    if (value == nullptr) {
      return Fail(e.node().source(), e.path,
                  "'" + e.path + "' must be an integer (milliseconds), not " +
                      std::string(TypeName(e.node())));
    }
    const int64_t ms = value->get();
    if (ms < 0 || ms > kMaxScenarioMillis) {
      return Fail(e.node().source(), e.path,
                  "'" + e.path + "' must be from 0 to " + std::to_string(kMaxScenarioMillis) +
                      " milliseconds, not " + std::to_string(ms));
    }
    *out = static_cast<sim::Nanos>(ms) * sim::kMillisecond;
    return true;
  }

  bool Strings(const Entry& e, std::vector<std::string>* out) {
    const toml::array* array = e.node().as_array();
    if (array == nullptr) {
      return Fail(
          e.node().source(), e.path,
          "'" + e.path + "' must be an array of strings, not " + std::string(TypeName(e.node())));
    }
    std::vector<std::string> strings;
    for (size_t i = 0; i < array->size(); ++i) {
      const toml::node& item = *array->get(i);
      const auto* text = item.as_string();
      if (text == nullptr) {
        return Fail(item.source(), e.path,
                    "'" + e.path + "[" + std::to_string(i) + "]' must be a string, not " +
                        std::string(TypeName(item)));
      }
      strings.push_back(text->get());
    }
    *out = std::move(strings);
    return true;
  }

  bool Power(const toml::table& table, Scenario::Power* power) {
    std::vector<Entry> entries;
    if (!Entries(table, "power", {"boot_time_ms", "boot_lines", "boot_line_spacing_ms"},
                 &entries)) {
      return false;
    }
    for (const Entry& e : entries) {
      const std::string_view k = e.key().str();
      const bool ok = k == "boot_time_ms" ? Millis(e, &power->boot_time)
                      : k == "boot_lines" ? Strings(e, &power->boot_lines)
                                          : Millis(e, &power->boot_line_spacing);
      if (!ok) {
        return false;
      }
    }
    return true;
  }

  bool Latency(const toml::table& table, Scenario::Latency* latency) {
    std::vector<Entry> entries;
    if (!Entries(table, "latency", {"default_ms", "commands"}, &entries)) {
      return false;
    }
    for (const Entry& e : entries) {
      if (e.key().str() == "default_ms") {
        if (!Millis(e, &latency->standard)) {
          return false;
        }
        continue;
      }
      const toml::table* commands = nullptr;
      std::vector<Entry> lines;
      if (!Table(e, &commands) || !Entries(*commands, e.path, {}, &lines)) {
        return false;
      }
      for (const Entry& line : lines) {
        if (!CommandLatency(line, latency)) {
          return false;
        }
      }
    }
    return true;
  }

  bool CommandLatency(const Entry& e, Scenario::Latency* latency) {
    const std::string_view prefix = e.key().str();
    if (!StartsWithIgnoringCase(prefix, "AT") ||
        prefix.find_first_of("\r\n") != std::string_view::npos) {
      return Fail(e.key().source(), e.path,
                  "'" + e.path + "': a command line starts with AT and has no line end");
    }
    for (const Scenario::CommandLatency& earlier : latency->commands) {
      if (EqualIgnoringCase(earlier.prefix, prefix)) {
        return Fail(e.key().source(), e.path,
                    "'" + e.path + "' is the same command as '" + earlier.prefix +
                        "' (commands ignore case)");
      }
    }
    Scenario::CommandLatency entry{std::string(prefix), 0};
    if (!Millis(e, &entry.latency)) {
      return false;
    }
    latency->commands.push_back(std::move(entry));
    return true;
  }

  bool Root(const toml::table& root, Scenario* scenario) {
    std::vector<Entry> entries;
    if (!Entries(root, "", {"power", "latency"}, &entries)) {
      return false;
    }
    for (const Entry& e : entries) {
      const toml::table* table = nullptr;
      if (!Table(e, &table)) {
        return false;
      }
      const bool ok = e.key().str() == "power" ? Power(*table, &scenario->power)
                                               : Latency(*table, &scenario->latency);
      if (!ok) {
        return false;
      }
    }
    return true;
  }

 private:
  const std::string& file_;
  FileError* error_;
};

}  // namespace

sim::Nanos Scenario::LatencyFor(std::string_view line) const {
  sim::Nanos chosen = latency.standard;
  size_t longest = 0;
  for (const CommandLatency& c : latency.commands) {
    if (c.prefix.size() > longest && StartsWithIgnoringCase(line, c.prefix)) {
      chosen = c.latency;
      longest = c.prefix.size();
    }
  }
  return chosen;
}

bool ParseScenario(std::string_view text, const std::string& path, Scenario* out,
                   FileError* error) {
  Reader reader(path, error);
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    return reader.Fail(e.source(), "", std::string(e.description()));
  }
  Scenario scenario;
  if (!reader.Root(root, &scenario)) {
    return false;
  }
  *out = std::move(scenario);
  return true;
}

bool LoadScenario(const std::string& path, Scenario* out, FileError* error) {
  std::string text;
  return ReadTextFile(path, &text, error) && ParseScenario(text, path, out, error);
}

}  // namespace modem
