#include "Modem/scenario_loader.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <utility>

#include "Engine/escape.h"
#include "Modem/at_syntax.h"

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

// "0 (auto), 4800, ... or 3000000".
std::string BaudRates() {
  std::string text;
  for (size_t i = 0; i < std::size(kBaudRates); ++i) {
    text += i == 0 ? "" : i + 1 < std::size(kBaudRates) ? ", " : " or ";
    text += std::to_string(kBaudRates[i]) + (kBaudRates[i] == 0 ? " (auto)" : "");
  }
  return text;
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

// toml++ says what is wrong in its own words, quoting the file with control characters escaped
// (\u0000) but text outside ASCII as it is; that is escaped here, as every quote of the file is.
std::string Described(std::string_view description) {
  std::string out;
  for (const char c : description) {
    const auto b = static_cast<unsigned char>(c);
    out += b >= 0x20 && b < 0x7F ? std::string(1, c) : sim::Escape(std::string_view(&c, 1));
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

  bool Board(const toml::table& table, Scenario::BoardSettings* board) {
    return Each(table, "board", {"initial_tick_ms"}, [&](const Entry& e, std::string_view) {
      return Integer(e, 0, UINT32_MAX, &board->initial_tick);
    });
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
    if (!CommandKey(e, latency->commands)) {
      return false;
    }
    const std::string_view prefix = e.key().str();
    Scenario::CommandLatency entry{std::string(prefix), 0};
    if (!Millis(e, &entry.latency)) {
      return false;
    }
    latency->commands.push_back(std::move(entry));
    return true;
  }

  // A key that names command lines: AT and the rest of a line, the same as no key before it in
  // `earlier` but for case.
  template <typename Keyed>
  bool CommandKey(const Entry& e, const std::vector<Keyed>& earlier) {
    const std::string_view key = e.key().str();
    if (!IsCommandLine(key) || key.find_first_of("\r\n") != std::string_view::npos) {
      return Fail(e.key().source(), e.path,
                  "'" + e.path + "': a command line starts with AT and has no line end");
    }
    for (const Keyed& item : earlier) {
      if (EqualIgnoringCase(item.prefix, key)) {
        return Fail(e.key().source(), e.path,
                    "'" + e.path + "' is the same command as " + Quote(item.prefix, '\'') +
                        " (commands ignore case)");
      }
    }
    return true;
  }

  // ----- values of the command set's tables

  bool Bad(const Entry& e, const toml::node& where, const std::string& what) {
    return Fail(where.source(), e.path, "'" + e.path + "' " + what);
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

  // A +CME ERROR number.
  bool CmeError(const Entry& e, int* out) { return Integer(e, 0, 999, out); }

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

  bool PlainText(const Entry& e, std::string* out) {
    return Text(e, "", "printable text", 1, 100, out);
  }

  bool Choice(const Entry& e, std::initializer_list<std::string_view> choices, int* out) {
    const auto* value = e.node().as_string();
    if (value != nullptr) {
      int index = 0;
      for (const std::string_view c : choices) {
        if (value->get() == c) {
          *out = index;
          return true;
        }
        ++index;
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
        return Fail(item.source(), e.path,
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
  bool Timeline(const Entry& e, bool (*valid)(int64_t), std::string_view values,
                Scenario::Timeline* out) {
    const toml::array* array = e.node().as_array();
    const std::string form =
        "must be an array of [milliseconds, " + std::string(values) + "] pairs, the times rising";
    if (array == nullptr || array->empty()) {
      return Bad(e, e.node(), form);
    }
    Scenario::Timeline steps;
    for (size_t i = 0; i < array->size(); ++i) {
      const toml::node& item = *array->get(i);
      const toml::array* pair = item.as_array();
      const auto* ms = pair != nullptr && pair->size() == 2 ? pair->get(0)->as_integer() : nullptr;
      const auto* v = pair != nullptr && pair->size() == 2 ? pair->get(1)->as_integer() : nullptr;
      if (ms == nullptr || v == nullptr || ms->get() < 0 || ms->get() > kMaxScenarioMillis ||
          !valid(v->get()) ||
          (!steps.empty() &&
           static_cast<sim::Nanos>(ms->get()) * sim::kMillisecond <= steps.back().from)) {
        return Fail(item.source(), e.path,
                    "'" + e.path + "[" + std::to_string(i) + "]': '" + e.path + "' " + form);
      }
      steps.push_back(
          {static_cast<sim::Nanos>(ms->get()) * sim::kMillisecond, static_cast<int>(v->get())});
    }
    *out = std::move(steps);
    return true;
  }

  // Reads every entry of `table` (named `name`) with `read`, after checking its keys.
  template <typename Read>
  bool Each(const toml::table& table, std::string_view name,
            std::initializer_list<std::string_view> known, Read read) {
    std::vector<Entry> entries;
    if (!Entries(table, name, known, &entries)) {
      return false;
    }
    for (const Entry& e : entries) {
      if (!read(e, e.key().str())) {
        return false;
      }
    }
    return true;
  }

  static constexpr std::string_view kDigits = "0123456789";
  static constexpr std::string_view kHex = "0123456789ABCDEFabcdef";
  static constexpr std::string_view kApnChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";

  bool Sim(const toml::table& table, Scenario::Sim* sim) {
    return Each(
        table, "sim", {"state", "busy_ms", "imsi", "iccid"},
        [&](const Entry& e, std::string_view k) {
          if (k == "state") {
            int state = 0;
            if (!Choice(e, {"ready", "not_inserted", "pin", "puk", "failure", "not_allowed"},
                        &state)) {
              return false;
            }
            sim->state = static_cast<Scenario::Sim::State>(state);
            return true;
          }
          if (k == "busy_ms") {
            return Millis(e, &sim->busy);
          }
          if (k == "imsi") {
            return Text(e, kDigits, "digits", 6, 15, &sim->imsi);
          }
          return Text(e, kHex, "hex digits", 1, 22, &sim->iccid);
        });
  }

  bool Identity(const toml::table& table, Scenario::Identity* id) {
    return Each(table, "identity",
                {"manufacturer", "model", "revision", "imei", "baud", "flow_control"},
                [&](const Entry& e, std::string_view k) {
                  if (k == "manufacturer") {
                    return PlainText(e, &id->manufacturer);
                  }
                  if (k == "model") {
                    return PlainText(e, &id->model);
                  }
                  if (k == "revision") {
                    return PlainText(e, &id->revision);
                  }
                  if (k == "imei") {
                    return Text(e, kDigits, "digits", 15, 17, &id->imei);
                  }
                  if (k == "baud") {
                    int baud = 0;
                    if (!Integer(e, 0, kBaudRates[std::size(kBaudRates) - 1], &baud)) {
                      return false;
                    }
                    if (std::find(std::begin(kBaudRates), std::end(kBaudRates), baud) ==
                        std::end(kBaudRates)) {
                      return Bad(e, e.node(),
                                 "must be a rate the module knows: " + BaudRates() + ", not " +
                                     std::to_string(baud));
                    }
                    id->baud = baud;
                    return true;
                  }
                  std::vector<int> pair;
                  if (!Integers(e, 0, 2, 2, &pair)) {
                    return false;
                  }
                  if (pair.size() != 2 || pair[0] == 1 || pair[1] == 1) {
                    return Bad(e, e.node(), "must be [rts, cts], each 0 (none) or 2 (hardware)");
                  }
                  id->flow_rts = pair[0];
                  id->flow_cts = pair[1];
                  return true;
                });
  }

  bool DelayAndError(const toml::table& table, std::string_view name, sim::Nanos* delay,
                     int* error) {
    return Each(table, name, {"delay_ms", "error"}, [&](const Entry& e, std::string_view k) {
      return k == "delay_ms" ? Millis(e, delay) : CmeError(e, error);
    });
  }

  static bool Rssi(int64_t v) { return (v >= 0 && v <= 31) || v == 99; }
  static bool Stat(int64_t v) { return v >= 0 && v <= 5; }

  bool Signal(const toml::table& table, Scenario::Signal* signal) {
    bool sequence = false;
    bool over_time = false;
    const bool ok = Each(table, "signal", {"rssi_sequence", "rssi_over_time", "ber"},
                         [&](const Entry& e, std::string_view k) {
                           if (k == "ber") {
                             int ber = 0;
                             if (!Integer(e, 0, 99, &ber)) {
                               return false;
                             }
                             if (ber > 7 && ber != 99) {
                               return Bad(e, e.node(), "must be from 0 to 7, or 99");
                             }
                             signal->ber = ber;
                             return true;
                           }
                           if ((k == "rssi_sequence" ? over_time : sequence)) {
                             return Bad(e, e.node(),
                                        "cannot go with the other of rssi_sequence and "
                                        "rssi_over_time");
                           }
                           if (k == "rssi_sequence") {
                             sequence = true;
                             if (!Integers(e, 0, 99, 1, &signal->sequence)) {
                               return false;
                             }
                             for (const int v : signal->sequence) {
                               if (!Rssi(v)) {
                                 return Bad(e, e.node(), "values must be from 0 to 31, or 99");
                               }
                             }
                             return true;
                           }
                           over_time = true;
                           return Timeline(e, &Rssi, "rssi 0 to 31 or 99", &signal->over_time);
                         });
    return ok;
  }

  bool Registration(const toml::table& table, Scenario::Registration* reg) {
    return Each(table, "registration", {"mode", "creg", "cgreg", "lac", "ci", "act"},
                [&](const Entry& e, std::string_view k) {
                  if (k == "mode") {
                    int mode = 0;
                    if (!Integer(e, 0, 2, &mode)) {
                      return false;
                    }
                    if (mode == 1) {
                      return Bad(e, e.node(), "must be 0 or 2");
                    }
                    reg->mode = mode;
                    return true;
                  }
                  if (k == "creg" || k == "cgreg") {
                    return Timeline(e, &Stat, "stat 0 to 5", k == "creg" ? &reg->cs : &reg->ps);
                  }
                  if (k == "lac") {
                    return Text(e, kHex, "hex digits", 1, 4, &reg->lac);
                  }
                  if (k == "ci") {
                    return Text(e, kHex, "hex digits", 1, 8, &reg->ci);
                  }
                  return Integer(e, 0, 7, &reg->act);
                });
  }

  bool Operator(const toml::table& table, Scenario::Operator* op) {
    return Each(table, "operator", {"name", "numeric", "format", "select_delay_ms", "select_error"},
                [&](const Entry& e, std::string_view k) {
                  if (k == "name") {
                    return Text(e, "", "printable text", 1, 64, &op->name) &&
                           (op->name.find('"') == std::string::npos ||
                            Bad(e, e.node(), "cannot hold a double quote"));
                  }
                  if (k == "numeric") {
                    return Text(e, kDigits, "digits (MCC and MNC)", 5, 6, &op->numeric);
                  }
                  if (k == "format") {
                    int format = 0;
                    if (!Choice(e, {"alphanumeric", "numeric"}, &format)) {
                      return false;
                    }
                    op->alphanumeric = format == 0;
                    return true;
                  }
                  if (k == "select_delay_ms") {
                    return Millis(e, &op->select_delay);
                  }
                  return CmeError(e, &op->select_error);
                });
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

  bool Pdp(const toml::table& table, Scenario::Pdp* pdp) {
    return Each(table, "pdp", {"activate_delay_ms", "activate_error", "address", "apn"},
                [&](const Entry& e, std::string_view k) {
                  if (k == "activate_delay_ms") {
                    return Millis(e, &pdp->activate_delay);
                  }
                  if (k == "activate_error") {
                    return CmeError(e, &pdp->activate_error);
                  }
                  if (k == "apn") {
                    return Text(e, kApnChars, "an APN (letters, digits, '.' and '-')", 1, 100,
                                &pdp->apn);
                  }
                  return Address(e, &pdp->address);
                });
  }

  bool Ping(const toml::table& table, Scenario::Ping* ping) {
    return Each(table, "ping", {"outcome", "resolved", "times_ms", "ttl", "interval_ms"},
                [&](const Entry& e, std::string_view k) {
                  if (k == "outcome") {
                    int outcome = 0;
                    if (!Choice(e, {"replies", "dns_failure", "timeout"}, &outcome)) {
                      return false;
                    }
                    ping->outcome = static_cast<Scenario::Ping::Outcome>(outcome);
                    return true;
                  }
                  if (k == "resolved") {
                    return Address(e, &ping->resolved);
                  }
                  if (k == "times_ms") {
                    return Integers(e, 0, 255000, 1, &ping->times_ms);
                  }
                  if (k == "ttl") {
                    return Integer(e, 1, 255, &ping->ttl);
                  }
                  return Millis(e, &ping->interval);
                });
  }

  bool Overrides(const toml::table& table, std::vector<Scenario::Override>* out) {
    return Each(table, "overrides", {}, [&](const Entry& line, std::string_view prefix) {
      const toml::table* body = nullptr;
      if (!CommandKey(line, *out) || !Table(line, &body)) {
        return false;
      }
      Scenario::Override o;
      o.prefix = prefix;
      std::string kind;  // the key that chose what the line answers
      const bool ok = Each(
          *body, line.path, {"reply", "error", "silent", "delay_ms", "times"},
          [&](const Entry& e, std::string_view k) {
            if (k == "delay_ms") {
              o.has_delay = true;
              return Millis(e, &o.delay);
            }
            if (k == "times") {
              return Integer(e, 1, 1000000, &o.times);
            }
            if (!kind.empty()) {
              return Bad(e, e.node(), "cannot go with '" + kind + "': one of reply, error, silent");
            }
            kind = e.path;
            if (k == "reply") {
              const auto* text = e.node().as_string();
              if (text == nullptr) {
                return Bad(e, e.node(), "must be a string, not " + std::string(TypeName(e.node())));
              }
              o.kind = Scenario::Override::Kind::kReply;
              o.reply = text->get();
              return true;
            }
            if (k == "error") {
              o.kind = Scenario::Override::Kind::kError;
              return CmeError(e, &o.error);
            }
            bool silent = false;
            if (!Boolean(e, &silent)) {
              return false;
            }
            o.kind = silent ? Scenario::Override::Kind::kSilent : Scenario::Override::Kind::kNormal;
            return true;
          });
      if (!ok) {
        return false;
      }
      out->push_back(std::move(o));
      return true;
    });
  }

  bool UnsolicitedLines(const Entry& e, std::vector<Scenario::Unsolicited>* out) {
    const toml::array* array = e.node().as_array();
    if (array == nullptr) {
      return Bad(e, e.node(),
                 "must be an array of tables { at_ms, line, mid_reply }, not " +
                     std::string(TypeName(e.node())));
    }
    std::vector<Scenario::Unsolicited> lines;
    for (size_t i = 0; i < array->size(); ++i) {
      const toml::node& item = *array->get(i);
      const std::string path = e.path + "[" + std::to_string(i) + "]";
      const toml::table* table = item.as_table();
      if (table == nullptr) {
        return Fail(item.source(), e.path,
                    "'" + path + "' must be a table, not " + std::string(TypeName(item)));
      }
      Scenario::Unsolicited u{0, "", false};
      bool has_at = false;
      bool has_line = false;
      const bool ok = Each(*table, path, {"at_ms", "line", "mid_reply"},
                           [&](const Entry& f, std::string_view k) {
                             if (k == "at_ms") {
                               has_at = true;
                               return Millis(f, &u.at);
                             }
                             if (k == "line") {
                               has_line = true;
                               return Text(f, "", "printable text", 1, 256, &u.line);
                             }
                             return Boolean(f, &u.mid_reply);
                           });
      if (!ok) {
        return false;
      }
      if (!has_at || !has_line) {
        return Fail(item.source(), e.path, "'" + path + "' needs both at_ms and line");
      }
      lines.push_back(std::move(u));
    }
    *out = std::move(lines);
    return true;
  }

  bool Faults(const toml::table& table, Scenario::Faults* faults) {
    return Each(table, "faults",
                {"seed", "lose_rate", "corrupt_rate", "unsolicited", "reboot_at_ms"},
                [&](const Entry& e, std::string_view k) {
                  if (k == "seed") {
                    const auto* value = e.node().as_integer();
                    if (value == nullptr || value->get() < 0) {
                      return Bad(e, e.node(), "must be an integer from 0 up");
                    }
                    faults->seed = static_cast<uint64_t>(value->get());
                    return true;
                  }
                  if (k == "lose_rate") {
                    return Rate(e, &faults->lose_rate);
                  }
                  if (k == "corrupt_rate") {
                    return Rate(e, &faults->corrupt_rate);
                  }
                  if (k == "unsolicited") {
                    return UnsolicitedLines(e, &faults->unsolicited);
                  }
                  faults->reboots = true;
                  return Millis(e, &faults->reboot_at);
                });
  }

  bool Root(const toml::table& root, Scenario* scenario) {
    std::vector<Entry> entries;
    if (!Entries(root, "",
                 {"power", "latency", "sim", "identity", "functionality", "signal", "registration",
                  "attach", "operator", "pdp", "ping", "overrides", "faults", "board"},
                 &entries)) {
      return false;
    }
    for (const Entry& e : entries) {
      const toml::table* table = nullptr;
      if (!Table(e, &table)) {
        return false;
      }
      const std::string_view k = e.key().str();
      bool ok = false;
      if (k == "power") {
        ok = Power(*table, &scenario->power);
      } else if (k == "latency") {
        ok = Latency(*table, &scenario->latency);
      } else if (k == "sim") {
        ok = Sim(*table, &scenario->sim);
      } else if (k == "identity") {
        ok = Identity(*table, &scenario->identity);
      } else if (k == "functionality") {
        ok = DelayAndError(*table, "functionality", &scenario->functionality.delay,
                           &scenario->functionality.error);
      } else if (k == "signal") {
        ok = Signal(*table, &scenario->signal);
      } else if (k == "registration") {
        ok = Registration(*table, &scenario->registration);
      } else if (k == "attach") {
        ok = DelayAndError(*table, "attach", &scenario->attach.delay, &scenario->attach.error);
      } else if (k == "operator") {
        ok = Operator(*table, &scenario->network_operator);
      } else if (k == "pdp") {
        ok = Pdp(*table, &scenario->pdp);
      } else if (k == "ping") {
        ok = Ping(*table, &scenario->ping);
      } else if (k == "overrides") {
        ok = Overrides(*table, &scenario->overrides);
      } else if (k == "board") {
        ok = Board(*table, &scenario->board);
      } else {
        ok = Faults(*table, &scenario->faults);
      }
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

// toml++ 3.3 meets a character outside ASCII anywhere but in a string or a comment with undefined
// behaviour (its Unicode whitespace table reaches code marked unreachable), and it may scan one
// while it reads a token it then refuses, so no look at the file can tell which characters it will
// meet. TOML allows them only in strings and comments, so a copy of the file with each byte outside
// ASCII made '?' (as unwelcome as they are anywhere else, and as harmless within) parses if and
// only if the file does, and toml++ meets the file itself only once the copy has parsed. False,
// with the copy's error, when it does not: at a byte outside ASCII, an error that names the byte;
// elsewhere toml++'s own, where a key it quotes shows such bytes as '?'.
bool SafeToParse(std::string_view text, const std::string& path, Reader* reader) {
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  if (std::all_of(text.begin(), text.end(), ascii)) {
    return true;
  }
  std::string copy(text);
  std::replace_if(copy.begin(), copy.end(), std::not_fn(ascii), '?');
  try {
    (void)toml::parse(copy, path);
    return true;
  } catch (const toml::parse_error& e) {
    // The copy is ASCII: its columns count bytes, where the file's count characters.
    const size_t at = OffsetOf(text, e.source().begin);
    if (at < text.size() && !ascii(text[at])) {
      return reader->Fail(RegionAt(text, at), "",
                          "non-ASCII byte " + sim::Escape(text.substr(at, 1)) +
                              " outside a string or comment: a key that holds one must be quoted "
                              "(\"...\")");
    }
    return reader->Fail(RegionAt(text, at), "", Described(e.description()));
  }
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
    return reader.Fail(e.source(), "", Described(e.description()));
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
