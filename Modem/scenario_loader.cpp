#include "Modem/scenario_loader.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <utility>

#include "Engine/escape.h"
#include "Modem/at_syntax.h"
#include "Modem/toml_guard.h"

namespace modem {

namespace {

bool IsBareKey(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
  });
}

// The key's full name as a TOML user writes it: power.boot_time_ms, latency.commands."AT+CSQ".
std::string KeyPath(std::string_view parent, std::string_view key) {
  const std::string part = IsBareKey(key) ? sim::Escape(key, '\0', kQuotedMax) : Quote(key, '"');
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

// The offset of a line and a column counted in bytes.
size_t OffsetOf(std::string_view text, const toml::source_position& where) {
  size_t at = 0;
  for (toml::source_index line = 1; line < where.line && at < text.size(); ++line) {
    at = std::min(text.find('\n', at), text.size() - 1) + 1;
  }
  return std::min(at + where.column - 1, text.size());
}

// The line and column (in characters) of the byte at `offset`, as toml++ counts them.
toml::source_region RegionAt(std::string_view text, size_t offset) {
  toml::source_region where{};
  where.begin.line = 1;
  where.begin.column = 1;
  for (size_t i = 0; i < offset; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      ++where.begin.line;
      where.begin.column = 1;
    } else if ((b & 0xC0) != 0x80) {  // not the continuation of a UTF-8 sequence
      ++where.begin.column;
    }
  }
  where.end = where.begin;
  return where;
}

// The most of toml++'s words a message carries: it may quote a key of any length.
constexpr size_t kDescribedMax = 300;

// toml++ says what is wrong in its own words, quoting the file with control characters escaped
// (\u0000) but text outside ASCII as it is; that is escaped here, as every quote of the file is,
// and cut once escaped (at a whole escape), since escaping makes a byte four characters.
std::string Described(std::string_view description) {
  constexpr std::string_view kCut = "...";
  std::string out;
  size_t fits = 0;  // how much of `out` leaves room for the cut mark
  for (const char c : description) {
    const auto b = static_cast<unsigned char>(c);
    const std::string one =
        b >= 0x20 && b < 0x7F ? std::string(1, c) : sim::Escape(std::string_view(&c, 1));
    if (out.size() + one.size() > kDescribedMax) {
      out.resize(fits);
      return out + std::string(kCut);
    }
    out += one;
    if (out.size() + kCut.size() <= kDescribedMax) {
      fits = out.size();
    }
  }
  return out;
}

// One entry of a table, with its full key name.
struct Entry {
  const toml::key* key_;
  const toml::node* node_;
  std::string path;
  const toml::key& key() const { return *key_; }
  const toml::node& node() const { return *node_; }
};

class Reader;

// One row of the schema: a key of a table, and how its value is read into `Section`, the part of
// the scenario the table sets. The known keys of a table, their order in a message included, are
// its rows.
template <typename Section>
struct Key {
  std::string_view name;
  std::function<bool(Reader&, const Entry&, Section&)> read;
  // Keys whose rows share a rule exclude one another: the second one in the file is refused with
  // what the rule says of the first one's path.
  std::string (*excludes)(const std::string& first) = nullptr;
  // The table is incomplete without it.
  bool required = false;
};

template <typename Section>
using Schema = std::vector<Key<Section>>;

class Reader {
 public:
  Reader(const std::string& file, FileError* error) : file_(file), error_(error) {}

  bool Reject(const toml::source_region& where, std::string key, std::string what) {
    *error_ = FileError{};
    error_->kind = FileError::Kind::kInvalid;
    error_->file = file_;
    error_->line = static_cast<int>(where.begin.line);
    error_->column = static_cast<int>(where.begin.column);
    error_->key = std::move(key);
    error_->what = std::move(what);
    return false;
  }

  bool Bad(const Entry& e, const toml::node& where, const std::string& what) {
    return Reject(where.source(), e.path, "'" + e.path + "' " + what);
  }

  // The entries of `table` in the order the file has them, so the first mistake in the file is
  // the one reported; a key not in `known` is an error, and with no `known` every key is welcome.
  bool Entries(const toml::table& table, std::string_view parent,
               const std::vector<std::string_view>* known, std::vector<Entry>* out) {
    out->clear();
    for (auto&& [key, node] : table) {
      out->push_back(Entry{&key, &node, KeyPath(parent, key.str())});
    }
    std::sort(out->begin(), out->end(), [](const Entry& a, const Entry& b) {
      const auto& x = a.key().source().begin;
      const auto& y = b.key().source().begin;
      return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    if (known == nullptr) {
      return true;
    }
    for (const Entry& e : *out) {
      if (std::find(known->begin(), known->end(), e.key().str()) == known->end()) {
        std::string what = "unknown key '" + e.path + "'; the keys of ";
        what += parent.empty() ? std::string("a scenario") : "[" + std::string(parent) + "]";
        what += " are";
        for (const std::string_view k : *known) {
          what += " " + std::string(k);
        }
        return Reject(e.key().source(), e.path, what);
      }
    }
    return true;
  }

  // Reads `table` (named `path`) into `out` by the rows of `schema`, after checking its keys.
  // `complete` (when given) says whether every required key was there.
  template <typename Section>
  bool Keys(const toml::table& table, std::string_view path, const Schema<Section>& schema,
            Section* out, bool* complete = nullptr) {
    std::vector<std::string_view> known;
    for (const Key<Section>& key : schema) {
      known.push_back(key.name);
    }
    std::vector<Entry> entries;
    if (!Entries(table, path, &known, &entries)) {
      return false;
    }
    std::vector<std::pair<decltype(Key<Section>::excludes), std::string>> rules_met;
    size_t required_met = 0;
    for (const Entry& e : entries) {
      const Key<Section>& key = *std::find_if(
          schema.begin(), schema.end(), [&](const auto& k) { return k.name == e.key().str(); });
      if (key.excludes != nullptr) {
        const auto met = std::find_if(rules_met.begin(), rules_met.end(),
                                      [&](const auto& rule) { return rule.first == key.excludes; });
        if (met != rules_met.end()) {
          return Bad(e, e.node(), key.excludes(met->second));
        }
        rules_met.emplace_back(key.excludes, e.path);
      }
      required_met += key.required ? 1 : 0;
      if (!key.read(*this, e, *out)) {
        return false;
      }
    }
    if (complete != nullptr) {
      *complete = required_met == static_cast<size_t>(std::count_if(
                                      schema.begin(), schema.end(),
                                      [](const Key<Section>& k) { return k.required; }));
    }
    return true;
  }

  // Reads every entry of `table`, whatever its key, with `read`: the tables keyed by command line.
  template <typename Read>
  bool AnyKeys(const toml::table& table, std::string_view path, Read read) {
    std::vector<Entry> entries;
    if (!Entries(table, path, nullptr, &entries)) {
      return false;
    }
    return std::all_of(entries.begin(), entries.end(), read);
  }

  bool Table(const Entry& e, const toml::table** out) {
    *out = e.node().as_table();
    if (*out == nullptr) {
      return Reject(e.node().source(), e.path,
                    "'" + e.path + "' must be a table, not " + std::string(TypeName(e.node())));
    }
    return true;
  }

  bool Millis(const Entry& e, sim::Nanos* out) {
    const auto* value = e.node().as_integer();
    if (value == nullptr) {
      return Reject(e.node().source(), e.path,
                    "'" + e.path + "' must be an integer (milliseconds), not " +
                        std::string(TypeName(e.node())));
    }
    const int64_t ms = value->get();
    if (ms < 0 || ms > kMaxScenarioMillis) {
      return Reject(e.node().source(), e.path,
                    "'" + e.path + "' must be from 0 to " + std::to_string(kMaxScenarioMillis) +
                        " milliseconds, not " + std::to_string(ms));
    }
    *out = static_cast<sim::Nanos>(ms) * sim::kMillisecond;
    return true;
  }

  bool Strings(const Entry& e, std::vector<std::string>* out) {
    const toml::array* array = e.node().as_array();
    if (array == nullptr) {
      return Reject(
          e.node().source(), e.path,
          "'" + e.path + "' must be an array of strings, not " + std::string(TypeName(e.node())));
    }
    std::vector<std::string> strings;
    for (size_t i = 0; i < array->size(); ++i) {
      const toml::node& item = *array->get(i);
      const auto* text = item.as_string();
      if (text == nullptr) {
        return Reject(item.source(), e.path,
                      "'" + e.path + "[" + std::to_string(i) + "]' must be a string, not " +
                          std::string(TypeName(item)));
      }
      strings.push_back(text->get());
    }
    *out = std::move(strings);
    return true;
  }

  // A key that names command lines: AT and the rest of a line, the same as no key before it in
  // `earlier` but for case.
  template <typename Keyed>
  bool CommandKey(const Entry& e, const std::vector<Keyed>& earlier) {
    const std::string_view key = e.key().str();
    if (!IsCommandLine(key) || key.find_first_of("\r\n") != std::string_view::npos) {
      return Reject(e.key().source(), e.path,
                    "'" + e.path + "': a command line starts with AT and has no line end");
    }
    for (const Keyed& item : earlier) {
      if (EqualIgnoringCase(item.prefix, key)) {
        return Reject(e.key().source(), e.path,
                      "'" + e.path + "' is the same command as " + Quote(item.prefix, '\'') +
                          " (commands ignore case)");
      }
    }
    return true;
  }

  template <typename Int>
  bool Integer(const Entry& e, int64_t low, int64_t high, Int* out) {
    const auto* value = e.node().as_integer();
    if (value == nullptr) {
      return Bad(e, e.node(), "must be an integer, not " + std::string(TypeName(e.node())));
    }
    if (value->get() < low || value->get() > high) {
      return Bad(e, e.node(),
                 "must be from " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
                     std::to_string(value->get()));
    }
    *out = static_cast<Int>(value->get());
    return true;
  }

  bool Boolean(const Entry& e, bool* out) {
    const auto* value = e.node().as_boolean();
    if (value == nullptr) {
      return Bad(e, e.node(), "must be a boolean, not " + std::string(TypeName(e.node())));
    }
    *out = value->get();
    return true;
  }

  bool Rate(const Entry& e, double* out) {
    const auto* f = e.node().as_floating_point();
    const auto* i = e.node().as_integer();
    if (f == nullptr && i == nullptr) {
      return Bad(e, e.node(),
                 "must be a number from 0 to 1, not " + std::string(TypeName(e.node())));
    }
    const double rate = f != nullptr ? f->get() : static_cast<double>(i->get());
    if (!(rate >= 0 && rate <= 1)) {
      return Bad(e, e.node(), "must be from 0 to 1, not " + std::to_string(rate));
    }
    *out = rate;
    return true;
  }

  // A text the modem sends inside a line: printable, with no line end. `allowed` names the
  // characters it may hold, or is empty for any printable one; `min` and `max` bound its length.
  bool Text(const Entry& e, std::string_view allowed, std::string_view kind, size_t min, size_t max,
            std::string* out) {
    const auto* value = e.node().as_string();
    if (value == nullptr) {
      return Bad(e, e.node(), "must be a string, not " + std::string(TypeName(e.node())));
    }
    const std::string& text = value->get();
    const bool chars_ok = std::all_of(text.begin(), text.end(), [&](char c) {
      return allowed.empty() ? std::isprint(static_cast<unsigned char>(c)) != 0
                             : allowed.find(c) != std::string_view::npos;
    });
    if (!chars_ok || text.size() < min || text.size() > max) {
      return Bad(e, e.node(),
                 "must be " + std::string(kind) + ", " + std::to_string(min) + " to " +
                     std::to_string(max) + " characters, not " + Quote(text, '"'));
    }
    *out = text;
    return true;
  }

  bool Choice(const Entry& e, const std::vector<std::string_view>& choices, int* out) {
    const auto* value = e.node().as_string();
    if (value != nullptr) {
      const auto it = std::find(choices.begin(), choices.end(), value->get());
      if (it != choices.end()) {
        *out = static_cast<int>(it - choices.begin());
        return true;
      }
    }
    std::string what = "must be one of";
    for (const std::string_view c : choices) {
      what += " \"" + std::string(c) + "\"";
    }
    return Bad(e, e.node(), what);
  }

  bool Integers(const Entry& e, int64_t low, int64_t high, size_t min_size, std::vector<int>* out) {
    const toml::array* array = e.node().as_array();
    if (array == nullptr) {
      return Bad(e, e.node(),
                 "must be an array of integers, not " + std::string(TypeName(e.node())));
    }
    std::vector<int> values;
    for (size_t i = 0; i < array->size(); ++i) {
      const toml::node& item = *array->get(i);
      const auto* value = item.as_integer();
      if (value == nullptr || value->get() < low || value->get() > high) {
        return Reject(item.source(), e.path,
                      "'" + e.path + "[" + std::to_string(i) + "]' must be an integer from " +
                          std::to_string(low) + " to " + std::to_string(high));
      }
      values.push_back(static_cast<int>(value->get()));
    }
    if (values.size() < min_size) {
      return Bad(e, e.node(), "must hold at least " + std::to_string(min_size) + " value(s)");
    }
    *out = std::move(values);
    return true;
  }

  // [[ms, value], ...] with the times rising; `valid` says which values may appear.
  bool Steps(const Entry& e, bool (*valid)(int64_t), std::string_view values,
             Scenario::Steps* out) {
    const toml::array* array = e.node().as_array();
    const std::string form =
        "must be an array of [milliseconds, " + std::string(values) + "] pairs, the times rising";
    if (array == nullptr || array->empty()) {
      return Bad(e, e.node(), form);
    }
    Scenario::Steps steps;
    for (size_t i = 0; i < array->size(); ++i) {
      const toml::node& item = *array->get(i);
      const toml::array* pair = item.as_array();
      const auto* ms = pair != nullptr && pair->size() == 2 ? pair->get(0)->as_integer() : nullptr;
      const auto* v = pair != nullptr && pair->size() == 2 ? pair->get(1)->as_integer() : nullptr;
      if (ms == nullptr || v == nullptr || ms->get() < 0 || ms->get() > kMaxScenarioMillis ||
          !valid(v->get()) ||
          (!steps.empty() &&
           static_cast<sim::Nanos>(ms->get()) * sim::kMillisecond <= steps.back().from)) {
        return Reject(item.source(), e.path,
                      "'" + e.path + "[" + std::to_string(i) + "]': '" + e.path + "' " + form);
      }
      steps.push_back(
          {static_cast<sim::Nanos>(ms->get()) * sim::kMillisecond, static_cast<int>(v->get())});
    }
    *out = std::move(steps);
    return true;
  }

  bool Address(const Entry& e, std::string* out) {
    std::string text;
    if (!Text(e, "0123456789.", "an IPv4 address", 7, 15, &text)) {
      return false;
    }
    if (!IsIpv4(text)) {
      return Bad(e, e.node(), "must be an IPv4 address, not " + Quote(text, '"'));
    }
    *out = text;
    return true;
  }

 private:
  const std::string& file_;
  FileError* error_;
};

// ----- rows of the schema: a reader bound to its field, with the value's range

template <typename S>
Key<S> Millis(std::string_view name, sim::Nanos S::*field) {
  return {name, [field](Reader& r, const Entry& e, S& s) { return r.Millis(e, &(s.*field)); }};
}

template <typename S, typename Int>
Key<S> Integer(std::string_view name, Int S::*field, int64_t low, int64_t high) {
  return {name,
          [=](Reader& r, const Entry& e, S& s) { return r.Integer(e, low, high, &(s.*field)); }};
}

// A +CME ERROR number.
template <typename S>
Key<S> CmeError(std::string_view name, int S::*field) {
  return Integer(name, field, 0, 999);
}

template <typename S>
Key<S> Rate(std::string_view name, double S::*field) {
  return {name, [field](Reader& r, const Entry& e, S& s) { return r.Rate(e, &(s.*field)); }};
}

template <typename S>
Key<S> Text(std::string_view name, std::string S::*field, std::string_view allowed,
            std::string_view kind, size_t min, size_t max) {
  return {name, [=](Reader& r, const Entry& e, S& s) {
            return r.Text(e, allowed, kind, min, max, &(s.*field));
          }};
}

template <typename S>
Key<S> PlainText(std::string_view name, std::string S::*field) {
  return Text(name, field, "", "printable text", 1, 100);
}

template <typename S>
Key<S> Address(std::string_view name, std::string S::*field) {
  return {name, [field](Reader& r, const Entry& e, S& s) { return r.Address(e, &(s.*field)); }};
}

// One of the names in `choices`, stored as its index.
template <typename S, typename Enum>
Key<S> Choice(std::string_view name, Enum S::*field, std::vector<std::string_view> choices) {
  return {name, [field, choices = std::move(choices)](Reader& r, const Entry& e, S& s) {
            int index = 0;
            if (!r.Choice(e, choices, &index)) {
              return false;
            }
            s.*field = static_cast<Enum>(index);
            return true;
          }};
}

template <typename S>
Key<S> Steps(std::string_view name, Scenario::Steps S::*field, bool (*valid)(int64_t),
             std::string_view values) {
  return {name,
          [=](Reader& r, const Entry& e, S& s) { return r.Steps(e, valid, values, &(s.*field)); }};
}

// A table of its own, read into `field` by the rows of `schema`.
template <typename S, typename Part>
Key<S> Section(std::string_view name, Part S::*field, const Schema<Part>& schema) {
  return {name, [field, &schema](Reader& r, const Entry& e, S& s) {
            const toml::table* table = nullptr;
            return r.Table(e, &table) && r.Keys(*table, e.path, schema, &(s.*field));
          }};
}

template <typename S>
Key<S> Excluding(Key<S> key, std::string (*rule)(const std::string& first)) {
  key.excludes = rule;
  return key;
}

template <typename S>
Key<S> Required(Key<S> key) {
  key.required = true;
  return key;
}

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kHex = "0123456789ABCDEFabcdef";
constexpr std::string_view kApnChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";

bool Rssi(int64_t v) { return (v >= 0 && v <= 31) || v == 99; }
bool Stat(int64_t v) { return v >= 0 && v <= 5; }

// ----- the schema, table by table

const Schema<Scenario::BoardSettings> kBoard = {
    Integer("initial_tick_ms", &Scenario::BoardSettings::initial_tick, 0, UINT32_MAX),
};

const Schema<Scenario::Power> kPower = {
    Millis("boot_time_ms", &Scenario::Power::boot_time),
    {"boot_lines",
     [](Reader& r, const Entry& e, Scenario::Power& p) { return r.Strings(e, &p.boot_lines); }},
    Millis("boot_line_spacing_ms", &Scenario::Power::boot_line_spacing),
};

bool CommandLatencies(Reader& r, const Entry& e, Scenario::Latency& latency) {
  const toml::table* commands = nullptr;
  return r.Table(e, &commands) && r.AnyKeys(*commands, e.path, [&](const Entry& line) {
    Scenario::CommandLatency entry{std::string(line.key().str()), 0};
    if (!r.CommandKey(line, latency.commands) || !r.Millis(line, &entry.latency)) {
      return false;
    }
    latency.commands.push_back(std::move(entry));
    return true;
  });
}

const Schema<Scenario::Latency> kLatency = {
    Millis("default_ms", &Scenario::Latency::standard),
    {"commands", CommandLatencies},
};

const Schema<Scenario::Sim> kSim = {
    Choice("state", &Scenario::Sim::state,
           {"ready", "not_inserted", "pin", "puk", "failure", "not_allowed"}),
    Millis("busy_ms", &Scenario::Sim::busy),
    Text("imsi", &Scenario::Sim::imsi, kDigits, "digits", 6, 15),
    Text("iccid", &Scenario::Sim::iccid, kHex, "hex digits", 1, 22),
};

// "0 (auto), 4800, ... or 3000000".
std::string BaudRates() {
  std::string text;
  for (size_t i = 0; i < std::size(kBaudRates); ++i) {
    text += i == 0 ? "" : i + 1 < std::size(kBaudRates) ? ", " : " or ";
    text += std::to_string(kBaudRates[i]) + (kBaudRates[i] == 0 ? " (auto)" : "");
  }
  return text;
}

bool BaudRate(Reader& r, const Entry& e, Scenario::Identity& id) {
  int baud = 0;
  if (!r.Integer(e, 0, kBaudRates[std::size(kBaudRates) - 1], &baud)) {
    return false;
  }
  if (std::find(std::begin(kBaudRates), std::end(kBaudRates), baud) == std::end(kBaudRates)) {
    return r.Bad(
        e, e.node(),
        "must be a rate the module knows: " + BaudRates() + ", not " + std::to_string(baud));
  }
  id.baud = baud;
  return true;
}

bool FlowControl(Reader& r, const Entry& e, Scenario::Identity& id) {
  std::vector<int> pair;
  if (!r.Integers(e, 0, 2, 2, &pair)) {
    return false;
  }
  if (pair.size() != 2 || pair[0] == 1 || pair[1] == 1) {
    return r.Bad(e, e.node(), "must be [rts, cts], each 0 (none) or 2 (hardware)");
  }
  id.flow_rts = pair[0];
  id.flow_cts = pair[1];
  return true;
}

const Schema<Scenario::Identity> kIdentity = {
    PlainText("manufacturer", &Scenario::Identity::manufacturer),
    PlainText("model", &Scenario::Identity::model),
    PlainText("revision", &Scenario::Identity::revision),
    Text("imei", &Scenario::Identity::imei, kDigits, "digits", 15, 17),
    {"baud", BaudRate},
    {"flow_control", FlowControl},
};

// The tables that set a command's delay and its +CME ERROR.
template <typename S>
Schema<S> DelayAndError() {
  return {Millis("delay_ms", &S::delay), CmeError("error", &S::error)};
}
const Schema<Scenario::Functionality> kFunctionality = DelayAndError<Scenario::Functionality>();
const Schema<Scenario::Attach> kAttach = DelayAndError<Scenario::Attach>();

std::string OneSignalForm(const std::string& /*first*/) {
  return "cannot go with the other of rssi_sequence and rssi_over_time";
}

bool RssiSequence(Reader& r, const Entry& e, Scenario::Signal& signal) {
  if (!r.Integers(e, 0, 99, 1, &signal.sequence)) {
    return false;
  }
  if (!std::all_of(signal.sequence.begin(), signal.sequence.end(), Rssi)) {
    return r.Bad(e, e.node(), "values must be from 0 to 31, or 99");
  }
  return true;
}

bool BitErrorRate(Reader& r, const Entry& e, Scenario::Signal& signal) {
  int ber = 0;
  if (!r.Integer(e, 0, 99, &ber)) {
    return false;
  }
  if (ber > 7 && ber != 99) {
    return r.Bad(e, e.node(), "must be from 0 to 7, or 99");
  }
  signal.ber = ber;
  return true;
}

const Schema<Scenario::Signal> kSignal = {
    {"rssi_sequence", RssiSequence, OneSignalForm},
    Excluding(Steps("rssi_over_time", &Scenario::Signal::over_time, Rssi, "rssi 0 to 31 or 99"),
              OneSignalForm),
    {"ber", BitErrorRate},
};

bool ReportingMode(Reader& r, const Entry& e, Scenario::Registration& reg) {
  int mode = 0;
  if (!r.Integer(e, 0, 2, &mode)) {
    return false;
  }
  if (mode == 1) {
    return r.Bad(e, e.node(), "must be 0 or 2");
  }
  reg.mode = mode;
  return true;
}

const Schema<Scenario::Registration> kRegistration = {
    {"mode", ReportingMode},
    Steps("creg", &Scenario::Registration::cs, Stat, "stat 0 to 5"),
    Steps("cgreg", &Scenario::Registration::ps, Stat, "stat 0 to 5"),
    Text("lac", &Scenario::Registration::lac, kHex, "hex digits", 1, 4),
    Text("ci", &Scenario::Registration::ci, kHex, "hex digits", 1, 8),
    Integer("act", &Scenario::Registration::act, 0, 7),
};

bool OperatorName(Reader& r, const Entry& e, Scenario::Operator& op) {
  return r.Text(e, "", "printable text", 1, 64, &op.name) &&
         (op.name.find('"') == std::string::npos ||
          r.Bad(e, e.node(), "cannot hold a double quote"));
}

bool OperatorFormat(Reader& r, const Entry& e, Scenario::Operator& op) {
  int format = 0;
  if (!r.Choice(e, {"alphanumeric", "numeric"}, &format)) {
    return false;
  }
  op.alphanumeric = format == 0;
  return true;
}

const Schema<Scenario::Operator> kOperator = {
    {"name", OperatorName},
    Text("numeric", &Scenario::Operator::numeric, kDigits, "digits (MCC and MNC)", 5, 6),
    {"format", OperatorFormat},
    Millis("select_delay_ms", &Scenario::Operator::select_delay),
    CmeError("select_error", &Scenario::Operator::select_error),
    Millis("search_ms", &Scenario::Operator::search_time),
};

const Schema<Scenario::Pdp> kPdp = {
    Millis("activate_delay_ms", &Scenario::Pdp::activate_delay),
    CmeError("activate_error", &Scenario::Pdp::activate_error),
    Address("address", &Scenario::Pdp::address),
    Text("apn", &Scenario::Pdp::apn, kApnChars, "an APN (letters, digits, '.' and '-')", 1, 100),
};

const Schema<Scenario::Ping> kPing = {
    Choice("outcome", &Scenario::Ping::outcome, {"replies", "dns_failure", "timeout"}),
    Address("resolved", &Scenario::Ping::resolved),
    {"times_ms", [](Reader& r, const Entry& e,
                    Scenario::Ping& p) { return r.Integers(e, 0, 255000, 1, &p.times_ms); }},
    Integer("ttl", &Scenario::Ping::ttl, 1, 255),
    Millis("interval_ms", &Scenario::Ping::interval),
};

std::string OneAnswer(const std::string& first) {
  return "cannot go with '" + first + "': one of reply, error, silent";
}

bool OverrideReply(Reader& r, const Entry& e, Scenario::Override& o) {
  const auto* text = e.node().as_string();
  if (text == nullptr) {
    return r.Bad(e, e.node(), "must be a string, not " + std::string(TypeName(e.node())));
  }
  o.kind = Scenario::Override::Kind::kReply;
  o.reply = text->get();
  return true;
}

bool OverrideError(Reader& r, const Entry& e, Scenario::Override& o) {
  o.kind = Scenario::Override::Kind::kError;
  return r.Integer(e, 0, 999, &o.error);
}

bool OverrideSilent(Reader& r, const Entry& e, Scenario::Override& o) {
  bool silent = false;
  if (!r.Boolean(e, &silent)) {
    return false;
  }
  o.kind = silent ? Scenario::Override::Kind::kSilent : Scenario::Override::Kind::kNormal;
  return true;
}

bool OverrideDelay(Reader& r, const Entry& e, Scenario::Override& o) {
  o.has_delay = true;
  return r.Millis(e, &o.delay);
}

// The keys of one overridden command line.
const Schema<Scenario::Override> kOverride = {
    {"reply", OverrideReply, OneAnswer},
    {"error", OverrideError, OneAnswer},
    {"silent", OverrideSilent, OneAnswer},
    {"delay_ms", OverrideDelay},
    Integer("times", &Scenario::Override::times, 1, 1000000),
};

bool Overrides(Reader& r, const Entry& e, Scenario& scenario) {
  std::vector<Scenario::Override>& out = scenario.overrides;
  const toml::table* table = nullptr;
  return r.Table(e, &table) && r.AnyKeys(*table, e.path, [&](const Entry& line) {
    const toml::table* body = nullptr;
    if (!r.CommandKey(line, out) || !r.Table(line, &body)) {
      return false;
    }
    Scenario::Override o;
    o.prefix = line.key().str();
    if (!r.Keys(*body, line.path, kOverride, &o)) {
      return false;
    }
    out.push_back(std::move(o));
    return true;
  });
}

// The keys of one unsolicited line.
const Schema<Scenario::Unsolicited> kUnsolicited = {
    Required(Millis("at_ms", &Scenario::Unsolicited::at)),
    Required(Text("line", &Scenario::Unsolicited::line, "", "printable text", 1, 256)),
    {"mid_reply", [](Reader& r, const Entry& e,
                     Scenario::Unsolicited& u) { return r.Boolean(e, &u.mid_reply); }},
};

bool UnsolicitedLines(Reader& r, const Entry& e, Scenario::Faults& faults) {
  const toml::array* array = e.node().as_array();
  if (array == nullptr) {
    return r.Bad(e, e.node(),
                 "must be an array of tables { at_ms, line, mid_reply }, not " +
                     std::string(TypeName(e.node())));
  }
  std::vector<Scenario::Unsolicited> lines;
  for (size_t i = 0; i < array->size(); ++i) {
    const toml::node& item = *array->get(i);
    const std::string path = e.path + "[" + std::to_string(i) + "]";
    const toml::table* table = item.as_table();
    if (table == nullptr) {
      return r.Reject(item.source(), e.path,
                      "'" + path + "' must be a table, not " + std::string(TypeName(item)));
    }
    Scenario::Unsolicited u{0, "", false};
    bool complete = false;
    if (!r.Keys(*table, path, kUnsolicited, &u, &complete)) {
      return false;
    }
    if (!complete) {
      return r.Reject(item.source(), e.path, "'" + path + "' needs both at_ms and line");
    }
    lines.push_back(std::move(u));
  }
  faults.unsolicited = std::move(lines);
  return true;
}

bool Seed(Reader& r, const Entry& e, Scenario::Faults& faults) {
  const auto* value = e.node().as_integer();
  if (value == nullptr || value->get() < 0) {
    return r.Bad(e, e.node(), "must be an integer from 0 up");
  }
  faults.seed = static_cast<uint64_t>(value->get());
  return true;
}

bool RebootAt(Reader& r, const Entry& e, Scenario::Faults& faults) {
  faults.reboots = true;
  return r.Millis(e, &faults.reboot_at);
}

const Schema<Scenario::Faults> kFaults = {
    {"seed", Seed},
    Rate("lose_rate", &Scenario::Faults::lose_rate),
    Rate("corrupt_rate", &Scenario::Faults::corrupt_rate),
    {"unsolicited", UnsolicitedLines},
    {"reboot_at_ms", RebootAt},
};

// The top level: one table per concern.
const Schema<Scenario> kScenario = {
    Section("power", &Scenario::power, kPower),
    Section("latency", &Scenario::latency, kLatency),
    Section("sim", &Scenario::sim, kSim),
    Section("identity", &Scenario::identity, kIdentity),
    Section("functionality", &Scenario::functionality, kFunctionality),
    Section("signal", &Scenario::signal, kSignal),
    Section("registration", &Scenario::registration, kRegistration),
    Section("attach", &Scenario::attach, kAttach),
    Section("operator", &Scenario::network_operator, kOperator),
    Section("pdp", &Scenario::pdp, kPdp),
    Section("ping", &Scenario::ping, kPing),
    {"overrides", Overrides},
    Section("faults", &Scenario::faults, kFaults),
    Section("board", &Scenario::board, kBoard),
};

// toml++ 3.3 meets a character outside ASCII anywhere but in a string or a comment with undefined
// behaviour (its Unicode whitespace table reaches code marked unreachable), and it may scan one
// while it reads a token it then refuses, so no look at the file can tell which characters it will
// meet. TOML allows them only in strings and comments, so a copy of the file with each byte outside
// ASCII made '?' (as unwelcome as they are anywhere else, and as harmless within) parses if and
// only if the file does, and toml++ meets the file itself only once the copy has parsed. False,
// with the copy's error, when it does not: at a byte outside ASCII, an error that names the byte;
// elsewhere toml++'s own, where a key it quotes shows such bytes as '?'. Inside a multi-line
// basic string it still tests the first text after a line-ending backslash for whitespace
// (toml_guard.h): a character outside ASCII there is refused too, rather than parsed with a
// different library whose messages would differ, as the character has a form (its escape) that
// every TOML reader takes.
bool SafeToParse(std::string_view text, const std::string& path, Reader* reader) {
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  if (std::all_of(text.begin(), text.end(), ascii)) {
    return true;
  }
  std::string copy(text);
  std::replace_if(copy.begin(), copy.end(), std::not_fn(ascii), '?');
  try {
    (void)toml::parse(copy, path);
  } catch (const toml::parse_error& e) {
    // The copy is ASCII: its columns count bytes, where the file's count characters.
    const size_t at = OffsetOf(text, e.source().begin);
    if (at < text.size() && !ascii(text[at])) {
      return reader->Reject(RegionAt(text, at), "",
                            "non-ASCII byte " + sim::Escape(text.substr(at, 1)) +
                                " outside a string or comment: a key that holds one must be quoted "
                                "(\"...\")");
    }
    return reader->Reject(RegionAt(text, at), "", Described(e.description()));
  }
  if (const std::optional<size_t> at = WhitespaceTestedByte(text)) {
    return reader->Reject(RegionAt(text, *at), "",
                          "non-ASCII byte " + sim::Escape(text.substr(*at, 1)) +
                              " as the first text after a line-ending backslash in a multi-line "
                              "string: write the character as an escape (\\uXXXX)");
  }
  return true;
}

}  // namespace

bool ParseScenario(std::string_view text, const std::string& path, Scenario* out,
                   FileError* error) {
  Reader reader(path, error);
  toml::table root;
  if (!SafeToParse(text, path, &reader)) {
    return false;
  }
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    return reader.Reject(e.source(), "", Described(e.description()));
  }
  Scenario scenario;
  if (!reader.Keys(root, "", kScenario, &scenario)) {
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
