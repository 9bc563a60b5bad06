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

// One parameter of an extended command: its text, and whether it was a quoted string.
struct Arg {
  std::string text;
  bool quoted = false;
};

// Splits the parameters after '=' at the commas outside quotes. Blanks around a parameter are
// dropped, as the module does (the firmware sends `1,"IP", "internet"`). False when a quote is
// left open or text follows a closing quote.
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

// An unquoted decimal parameter within [low, high].
bool Number(const Arg& arg, int low, int high, int* out) {
  if (arg.quoted || arg.text.empty() || arg.text.size() > 9 ||
      !std::all_of(arg.text.begin(), arg.text.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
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
    } else if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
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

const Result kIncorrect = Result::CmeError(cme::kIncorrectParameters);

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
      {cme::kServiceOptionNotSubscribed, "requested service option not subscribed"},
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

StandIn::StandIn(sim::Scheduler& scheduler, const sim::ModemSide& wires, Scenario scenario)
    : Modem(scheduler, wires),
      scenario_(std::move(scenario)),
      override_uses_(scenario_.overrides.size(), 0),
      prng_(scenario_.faults.seed) {
  if (scenario_.faults.lose_rate > 0 || scenario_.faults.corrupt_rate > 0) {
    output().SetFilter([this](uint8_t* value) { return Corrupt(value); });
  }
}

const std::vector<StandIn::Command>& StandIn::Commands() {
  static const std::vector<Command> kCommands = {
      {"E", &StandIn::Echo},
      {"V", &StandIn::Verbose},
      {"+CMEE", &StandIn::ErrorMode},
      {"+CPIN", &StandIn::Pin},
      {"+CIMI", &StandIn::Imsi},
      {"+ICCID", &StandIn::Iccid},
      {"+QCCID", &StandIn::Iccid},
      {"+CGMI", &StandIn::Manufacturer},
      {"+GMI", &StandIn::Manufacturer},
      {"+CGMM", &StandIn::Model},
      {"+GMM", &StandIn::Model},
      {"+CGMR", &StandIn::Revision},
      {"+GMR", &StandIn::Revision},
      {"+CGSN", &StandIn::Imei},
      {"+GSN", &StandIn::Imei},
      {"+IPR", &StandIn::BaudRate},
      {"+IFC", &StandIn::FlowControl},
      {"+CFUN", &StandIn::Functionality},
      {"+CSQ", &StandIn::SignalQuality},
      {"+CREG", &StandIn::CsRegistration},
      {"+CGREG", &StandIn::PsRegistration},
      {"+CGATT", &StandIn::PsAttach},
      {"+COPS", &StandIn::OperatorSelection},
      {"+CGDCONT", &StandIn::DefineContext},
      {"+QICSGP", &StandIn::ConfigureContext},
      {"+CGACT", &StandIn::ActivateContext},
      {"+CGPADDR", &StandIn::ContextAddress},
      {"+QPING", &StandIn::Ping},
  };
  return kCommands;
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
    booted_at_ = Now();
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
  booted_at_ = 0;
  functionality_ = 1;
  full_since_set_ = false;
  full_since_ = 0;
  creg_mode_ = scenario_.registration.mode;
  cgreg_mode_ = scenario_.registration.mode;
  attached_ = false;
  cops_alphanumeric_ = scenario_.network_operator.alphanumeric;
  contexts_.clear();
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
    } else if (!overflowed && line.size() >= 2 && (line[0] == 'A' || line[0] == 'a') &&
               (line[1] == 'T' || line[1] == 't')) {
      result = Run(line.substr(2), &info);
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

// ----- the commands of the driver

namespace modem {

namespace {

// What a command was asked: run it ("" for AT+CIMI), read it ("?"), test it ("=?") or set it.
enum class Form { kRun, kRead, kTest, kSet, kBad };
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

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

bool StandIn::SimBusy() const { return Now() < booted_at_ + scenario_.sim.busy; }

Result StandIn::SimReady() const {
  if (SimBusy()) {
    return Result::CmeError(cme::kSimBusy);
  }
  using State = Scenario::Sim::State;
  switch (scenario_.sim.state) {
    case State::kReady:
      return Result::Ok();
    case State::kNotInserted:
      return Result::CmeError(cme::kSimNotInserted);
    case State::kPin:
      return Result::CmeError(cme::kSimPinRequired);
    case State::kPuk:
      return Result::CmeError(12);
    case State::kFailure:
      return Result::CmeError(cme::kSimFailure);
    case State::kNotAllowed:
      return Result::CmeError(cme::kOperationNotAllowed);
  }
  return Result::CmeError(cme::kSimFailure);
}

Result StandIn::Pin(std::string_view args, std::vector<std::string>* info) {
  const Form form = FormOf(args);
  if (form == Form::kTest) {
    return Result::Ok();
  }
  if (form != Form::kRead) {
    return form == Form::kSet ? Result::CmeError(cme::kOperationNotAllowed) : Result::Error();
  }
  using State = Scenario::Sim::State;
  const State state = scenario_.sim.state;
  if (!SimBusy() && (state == State::kPin || state == State::kPuk)) {
    info->push_back(state == State::kPin ? "+CPIN: SIM PIN" : "+CPIN: SIM PUK");
    return Result::Ok();
  }
  const Result ready = SimReady();
  if (ready.ok()) {
    info->push_back("+CPIN: READY");
  }
  return ready;
}

Result StandIn::Imsi(std::string_view args, std::vector<std::string>* info) {
  const Form form = FormOf(args);
  if (form == Form::kTest) {
    return Result::Ok();
  }
  if (form != Form::kRun) {
    return Result::Error();
  }
  const Result ready = SimReady();
  if (ready.ok()) {
    info->push_back(scenario_.sim.imsi);
  }
  return ready;
}

// The card's number is readable while a PIN is asked for; not without a working card.
Result StandIn::Iccid(std::string_view args, std::vector<std::string>* info) {
  const Form form = FormOf(args);
  if (form == Form::kTest) {
    return Result::Ok();
  }
  if (form != Form::kRun) {
    return Result::Error();
  }
  using State = Scenario::Sim::State;
  const State state = scenario_.sim.state;
  if (!SimBusy() && (state == State::kPin || state == State::kPuk)) {
    info->push_back("+ICCID: " + scenario_.sim.iccid);
    return Result::Ok();
  }
  const Result ready = SimReady();
  if (ready.ok()) {
    info->push_back("+ICCID: " + scenario_.sim.iccid);
  }
  return ready;
}

Result StandIn::Text(std::string_view args, const std::string& text,
                     std::vector<std::string>* info) {
  const Form form = FormOf(args);
  if (form == Form::kTest) {
    return Result::Ok();
  }
  if (form != Form::kRun) {
    return Result::Error();
  }
  info->push_back(text);
  return Result::Ok();
}

Result StandIn::Manufacturer(std::string_view args, std::vector<std::string>* info) {
  return Text(args, scenario_.identity.manufacturer, info);
}
Result StandIn::Model(std::string_view args, std::vector<std::string>* info) {
  return Text(args, scenario_.identity.model, info);
}
Result StandIn::Revision(std::string_view args, std::vector<std::string>* info) {
  return Text(args, scenario_.identity.revision, info);
}
Result StandIn::Imei(std::string_view args, std::vector<std::string>* info) {
  return Text(args, scenario_.identity.imei, info);
}

// The port's settings are the scenario's: they are read, never changed.
Result StandIn::BaudRate(std::string_view args, std::vector<std::string>* info) {
  const Form form = FormOf(args);
  if (form == Form::kRead) {
    info->push_back("+IPR: " + std::to_string(scenario_.identity.baud));
    return Result::Ok();
  }
  if (form == Form::kTest) {
    info->push_back("+IPR: (0,4800,9600,19200,38400,57600,115200,230400,460800,921600,3000000)");
    return Result::Ok();
  }
  return form == Form::kSet ? Result::CmeError(cme::kOperationNotSupported) : Result::Error();
}

Result StandIn::FlowControl(std::string_view args, std::vector<std::string>* info) {
  const Form form = FormOf(args);
  if (form == Form::kRead) {
    info->push_back("+IFC: " + std::to_string(scenario_.identity.flow_rts) + "," +
                    std::to_string(scenario_.identity.flow_cts));
    return Result::Ok();
  }
  if (form == Form::kTest) {
    info->push_back("+IFC: (0,2),(0,2)");
    return Result::Ok();
  }
  return form == Form::kSet ? Result::CmeError(cme::kOperationNotSupported) : Result::Error();
}

Result StandIn::Functionality(std::string_view args, std::vector<std::string>* info) {
  const Form form = FormOf(args);
  if (form == Form::kRead) {
    info->push_back("+CFUN: " + std::to_string(functionality_));
    return Result::Ok();
  }
  if (form == Form::kTest) {
    info->push_back("+CFUN: (0,1,4),(0-1)");
    return Result::Ok();
  }
  std::vector<Arg> a;
  int fun = 0;
  int reset = 0;
  if (form != Form::kSet || !SplitArgs(args.substr(1), &a) || a.size() > 2 ||
      !Number(a[0], 0, 4, &fun) || fun == 2 || fun == 3 ||
      (a.size() == 2 && !Number(a[1], 0, 1, &reset))) {
    return kIncorrect;
  }
  work_ = std::max(work_, scenario_.functionality.delay);
  if (scenario_.functionality.error >= 0) {
    return Result::CmeError(scenario_.functionality.error);
  }
  functionality_ = fun;
  if (fun != 1) {
    full_since_set_ = false;
    attached_ = false;
    for (auto& [cid, context] : contexts_) {
      context.active = false;
    }
    return Result::Ok();
  }
  // The network's clock starts once the module has said OK; a second AT+CFUN=1 keeps it going.
  if (!full_since_set_) {
    full_since_set_ = true;
    full_since_ = ~sim::Nanos{0};
    after_reply_.push_back([this] {
      if (full_since_set_) {
        full_since_ = Now();
      }
    });
  }
  return Result::Ok();
}

sim::Nanos StandIn::SinceFullFunctionality() const {
  const sim::Nanos now = Now();
  return full_since_set_ && now > full_since_ ? now - full_since_ : 0;
}

Result StandIn::SignalQuality(std::string_view args, std::vector<std::string>* info) {
  const Form form = FormOf(args);
  if (form == Form::kTest) {
    info->push_back("+CSQ: (0-31,99),(0-7,99)");
    return Result::Ok();
  }
  if (form != Form::kRun) {
    return Result::Error();
  }
  const Scenario::Signal& signal = scenario_.signal;
  int rssi = 99;
  if (functionality_ == 1) {
    if (!signal.sequence.empty()) {
      rssi = signal.sequence[std::min(csq_next_, signal.sequence.size() - 1)];
      ++csq_next_;
    } else {
      rssi = Scenario::At(signal.over_time, SinceFullFunctionality());
    }
  }
  info->push_back("+CSQ: " + std::to_string(rssi) + "," +
                  std::to_string(rssi == 99 ? 99 : signal.ber));
  return Result::Ok();
}

// Without a working SIM or with the radio off the module is not registered and not searching.
int StandIn::CsStat() const {
  return functionality_ == 1 && SimReady().ok()
             ? Scenario::At(scenario_.registration.cs, SinceFullFunctionality())
             : 0;
}

int StandIn::PsStat() const {
  return functionality_ == 1 && SimReady().ok()
             ? Scenario::At(scenario_.registration.ps, SinceFullFunctionality())
             : 0;
}

bool StandIn::Registered() const {
  const auto home_or_roaming = [](int stat) { return stat == 1 || stat == 5; };
  return home_or_roaming(CsStat()) || home_or_roaming(PsStat());
}

Result StandIn::Registration(std::string_view args, std::string_view name, int* mode,
                             const Scenario::Timeline& timeline, std::vector<std::string>* info) {
  const Form form = FormOf(args);
  if (form == Form::kTest) {
    info->push_back(std::string(name) + ": (0-2)");
    return Result::Ok();
  }
  if (form == Form::kSet) {
    std::vector<Arg> a;
    if (!SplitArgs(args.substr(1), &a) || a.size() != 1 || !Number(a[0], 0, 2, mode)) {
      return kIncorrect;
    }
    return Result::Ok();
  }
  if (form != Form::kRead) {
    return Result::Error();
  }
  const bool ready = functionality_ == 1 && SimReady().ok();
  const int stat = ready ? Scenario::At(timeline, SinceFullFunctionality()) : 0;
  std::string line = std::string(name) + ": " + std::to_string(*mode) + "," + std::to_string(stat);
  // Location only where there is a cell to name: registered, home or roaming.
  if (*mode == 2 && (stat == 1 || stat == 5)) {
    const Scenario::Registration& reg = scenario_.registration;
    line += "," + Quoted(reg.lac) + "," + Quoted(reg.ci) + "," + std::to_string(reg.act);
  }
  info->push_back(line);
  return Result::Ok();
}

Result StandIn::CsRegistration(std::string_view args, std::vector<std::string>* info) {
  return Registration(args, "+CREG", &creg_mode_, scenario_.registration.cs, info);
}

Result StandIn::PsRegistration(std::string_view args, std::vector<std::string>* info) {
  return Registration(args, "+CGREG", &cgreg_mode_, scenario_.registration.ps, info);
}

Result StandIn::PsAttach(std::string_view args, std::vector<std::string>* info) {
  const Form form = FormOf(args);
  if (form == Form::kRead) {
    info->push_back(std::string("+CGATT: ") + (attached_ ? "1" : "0"));
    return Result::Ok();
  }
  if (form == Form::kTest) {
    info->push_back("+CGATT: (0-1)");
    return Result::Ok();
  }
  std::vector<Arg> a;
  int state = 0;
  if (form != Form::kSet || !SplitArgs(args.substr(1), &a) || a.size() != 1 ||
      !Number(a[0], 0, 1, &state)) {
    return kIncorrect;
  }
  if (state == 0) {
    attached_ = false;
    for (auto& [cid, context] : contexts_) {
      context.active = false;
    }
    return Result::Ok();
  }
  work_ = std::max(work_, scenario_.attach.delay);
  if (scenario_.attach.error >= 0) {
    return Result::CmeError(scenario_.attach.error);
  }
  attached_ = true;
  return Result::Ok();
}

Result StandIn::OperatorSelection(std::string_view args, std::vector<std::string>* info) {
  const Scenario::Operator& op = scenario_.network_operator;
  const Form form = FormOf(args);
  const int act = scenario_.registration.act;
  if (form == Form::kRead) {
    if (!Registered()) {
      info->push_back("+COPS: 0");  // searching: no operator to name
    } else if (cops_alphanumeric_) {
      info->push_back("+COPS: 0,0," + Quoted(op.name) + "," + std::to_string(act));
    } else {
      info->push_back("+COPS: 0,2," + Quoted(op.numeric) + "," + std::to_string(act));
    }
    return Result::Ok();
  }
  if (form == Form::kTest) {
    info->push_back("+COPS: (1," + Quoted(op.name) + "," + Quoted(op.name) + "," +
                    Quoted(op.numeric) + "," + std::to_string(act) + "),,(0-4),(0-2)");
    return Result::Ok();
  }
  std::vector<Arg> a;
  int mode = 0;
  if (form != Form::kSet || !SplitArgs(args.substr(1), &a) || !Number(a[0], 0, 4, &mode)) {
    return kIncorrect;
  }
  if (mode == 3) {
    // Only sets the format of later reads.
    int format = 0;
    if (a.size() != 2 || !Number(a[1], 0, 2, &format) || format == 1) {
      return kIncorrect;
    }
    cops_alphanumeric_ = format == 0;
    return Result::Ok();
  }
  if (mode != 0 || a.size() != 1) {
    return Result::CmeError(cme::kOperationNotSupported);  // manual selection is not modelled
  }
  work_ = std::max(work_, op.select_delay);
  if (op.select_error >= 0) {
    return Result::CmeError(op.select_error);
  }
  return Result::Ok();
}

Result StandIn::DefineContext(std::string_view args, std::vector<std::string>* info) {
  const Form form = FormOf(args);
  if (form == Form::kRead) {
    for (const auto& [cid, c] : contexts_) {
      info->push_back("+CGDCONT: " + std::to_string(cid) + "," + Quoted(c.type) + "," +
                      Quoted(c.apn) + ",\"0.0.0.0\",0,0,0,0");
    }
    return Result::Ok();
  }
  if (form == Form::kTest) {
    info->push_back("+CGDCONT: (1-16),\"IP\",,,(0-3),(0-4)");
    return Result::Ok();
  }
  std::vector<Arg> a;
  int cid = 0;
  if (form != Form::kSet || !SplitArgs(args.substr(1), &a) || !Number(a[0], 1, 16, &cid)) {
    return kIncorrect;
  }
  if (a.size() == 1) {
    contexts_.erase(cid);  // the context is undefined
    return Result::Ok();
  }
  static constexpr std::string_view kTypes[] = {"IP", "PPP", "IPV6", "IPV4V6"};
  const std::string type = Upper(a[1].text);
  if (!a[1].quoted || std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes) ||
      (a.size() >= 3 && !a[2].quoted && !a[2].text.empty())) {
    return kIncorrect;
  }
  Context& c = contexts_[cid];
  c.type = type;
  c.apn = a.size() >= 3 ? a[2].text : "";
  return Result::Ok();
}

Result StandIn::ConfigureContext(std::string_view args, std::vector<std::string>* info) {
  const Form form = FormOf(args);
  if (form == Form::kTest) {
    info->push_back("+QICSGP: (1-16),(1-3),<APN>,<username>,<password>,(0-3)");
    return Result::Ok();
  }
  std::vector<Arg> a;
  int cid = 0;
  if (form != Form::kSet || !SplitArgs(args.substr(1), &a) || !Number(a[0], 1, 16, &cid)) {
    return kIncorrect;
  }
  static constexpr std::string_view kTypes[] = {"", "IP", "IPV6", "IPV4V6"};
  if (a.size() == 1) {
    const auto found = contexts_.find(cid);
    const Context c = found != contexts_.end() ? found->second : Context{"IP", "", "", "", 0};
    const size_t type = static_cast<size_t>(
        std::find(std::begin(kTypes), std::end(kTypes), c.type) - std::begin(kTypes));
    info->push_back("+QICSGP: " + std::to_string(type < 4 ? type : 1) + "," + Quoted(c.apn) + "," +
                    Quoted(c.user) + "," + Quoted(c.password) + "," + std::to_string(c.auth));
    return Result::Ok();
  }
  int type = 0;
  int auth = 0;
  if (a.size() < 3 || a.size() > 6 || !Number(a[1], 1, 3, &type) || !a[2].quoted ||
      (a.size() >= 4 && !a[3].quoted) || (a.size() >= 5 && !a[4].quoted) ||
      (a.size() == 6 && !Number(a[5], 0, 3, &auth))) {
    return kIncorrect;
  }
  Context& c = contexts_[cid];
  c.type = kTypes[type];
  c.apn = a[2].text;
  c.user = a.size() >= 4 ? a[3].text : "";
  c.password = a.size() >= 5 ? a[4].text : "";
  c.auth = auth;
  return Result::Ok();
}

Result StandIn::ActivateContext(std::string_view args, std::vector<std::string>* info) {
  const Form form = FormOf(args);
  if (form == Form::kRead) {
    for (const auto& [cid, c] : contexts_) {
      info->push_back("+CGACT: " + std::to_string(cid) + "," + (c.active ? "1" : "0"));
    }
    return Result::Ok();
  }
  if (form == Form::kTest) {
    info->push_back("+CGACT: (0,1)");
    return Result::Ok();
  }
  std::vector<Arg> a;
  int state = 0;
  if (form != Form::kSet || !SplitArgs(args.substr(1), &a) || !Number(a[0], 0, 1, &state)) {
    return kIncorrect;
  }
  // No context named: every defined one.
  std::vector<int> cids;
  for (size_t i = 1; i < a.size(); ++i) {
    int cid = 0;
    if (!Number(a[i], 1, 16, &cid) || contexts_.count(cid) == 0) {
      return kIncorrect;
    }
    cids.push_back(cid);
  }
  if (a.size() == 1) {
    for (const auto& [cid, c] : contexts_) {
      cids.push_back(cid);
    }
  }
  if (state == 1) {
    work_ = std::max(work_, scenario_.pdp.activate_delay);
    if (scenario_.pdp.activate_error >= 0) {
      return Result::CmeError(scenario_.pdp.activate_error);
    }
    // A context needs the SIM and a network that has registered the module for packet service.
    if (const Result sim = SimReady(); !sim.ok()) {
      return sim;
    }
    if (const int ps = PsStat(); ps != 1 && ps != 5) {
      return Result::CmeError(cme::kNoNetworkService);
    }
    // The network refuses a context for an APN the subscription does not hold, and the others
    // named with it stay as they were.
    const std::string& allowed = scenario_.pdp.apn;
    if (!allowed.empty() && std::any_of(cids.begin(), cids.end(), [&](int cid) {
          return Upper(contexts_[cid].apn) != Upper(allowed);
        })) {
      return Result::CmeError(cme::kServiceOptionNotSubscribed);
    }
    attached_ = true;  // activation attaches first when it must
  }
  for (const int cid : cids) {
    contexts_[cid].active = state == 1;
  }
  return Result::Ok();
}

// Context 1 gets the scenario's address; another context the next addresses up.
std::string StandIn::ContextAddressOf(int cid) const {
  const std::string& base = scenario_.pdp.address;
  const size_t dot = base.rfind('.');
  const int last = (std::stoi(base.substr(dot + 1)) + cid - 1) % 256;
  return base.substr(0, dot + 1) + std::to_string(last);
}

Result StandIn::ContextAddress(std::string_view args, std::vector<std::string>* info) {
  const Form form = FormOf(args);
  if (form == Form::kTest) {
    info->push_back("+CGPADDR: (1-16)");
    return Result::Ok();
  }
  std::vector<int> cids;
  if (form == Form::kRun) {
    for (const auto& [cid, c] : contexts_) {
      cids.push_back(cid);
    }
  } else {
    std::vector<Arg> a;
    if (form != Form::kSet || !SplitArgs(args.substr(1), &a)) {
      return kIncorrect;
    }
    for (const Arg& arg : a) {
      int cid = 0;
      if (!Number(arg, 1, 16, &cid)) {
        return kIncorrect;
      }
      if (contexts_.count(cid) != 0) {
        cids.push_back(cid);
      }
    }
  }
  // An inactive context has no address: its line carries the context alone.
  for (const int cid : cids) {
    info->push_back("+CGPADDR: " + std::to_string(cid) +
                    (contexts_.at(cid).active ? "," + Quoted(ContextAddressOf(cid)) : ""));
  }
  return Result::Ok();
}

Result StandIn::Ping(std::string_view args, std::vector<std::string>* info) {
  const Form form = FormOf(args);
  if (form == Form::kTest) {
    info->push_back("+QPING: (1-16),<host>,(1-255),(1-10)");
    return Result::Ok();
  }
  std::vector<Arg> a;
  int cid = 0;
  int timeout = 4;
  int count = 4;
  if (form != Form::kSet || !SplitArgs(args.substr(1), &a) || a.size() < 2 || a.size() > 4 ||
      !Number(a[0], 1, 16, &cid) || !a[1].quoted || a[1].text.empty() ||
      (a.size() >= 3 && !Number(a[2], 1, 255, &timeout)) ||
      (a.size() == 4 && !Number(a[3], 1, 10, &count))) {
    return kIncorrect;
  }
  after_reply_.push_back(
      [this, cid, host = a[1].text, timeout, count] { StartPing(cid, host, timeout, count); });
  return Result::Ok();
}

// The reports follow the OK: one per echo request when its reply comes (or it times out), then
// the summary; a ping that cannot start reports its error code alone.
void StandIn::StartPing(int cid, const std::string& host, int timeout_s, int count) {
  const auto report = [this](sim::Nanos at, std::string text) {
    After(at, [this, text = "\r\n+QPING: " + text + "\r\n"] { output().Send(text); });
  };
  const Scenario::Ping& ping = scenario_.ping;
  const auto context = contexts_.find(cid);
  if (context == contexts_.end() || !context->second.active) {
    report(0, "561");  // no PDP context to ping over
    return;
  }
  if (ping.outcome == Scenario::Ping::Outcome::kDnsFailure) {
    report(0, "565");
    return;
  }
  const std::string address = IsIpv4(host) ? host : ping.resolved;
  const sim::Nanos timeout = static_cast<sim::Nanos>(timeout_s) * sim::kSecond;
  sim::Nanos sent = 0;
  sim::Nanos last = 0;
  int received = 0;
  int min = 0;
  int max = 0;
  int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    const int ms = ping.times_ms[static_cast<size_t>(i) % ping.times_ms.size()];
    const sim::Nanos time = static_cast<sim::Nanos>(ms) * sim::kMillisecond;
    if (ping.outcome == Scenario::Ping::Outcome::kTimeout || time >= timeout) {
      last = sent + timeout;
      report(last, "569");
    } else {
      last = sent + time;
      report(last,
             "0," + Quoted(address) + ",32," + std::to_string(ms) + "," + std::to_string(ping.ttl));
      min = received == 0 ? ms : std::min(min, ms);
      max = received == 0 ? ms : std::max(max, ms);
      total += ms;
      ++received;
    }
    sent = std::max(sent + ping.interval, last);
  }
  // With no reply at all the module gives no summary.
  if (received > 0) {
    report(last, "0," + std::to_string(count) + "," + std::to_string(received) + "," +
                     std::to_string(count - received) + "," + std::to_string(min) + "," +
                     std::to_string(max) + "," + std::to_string(total / received));
  }
}

}  // namespace modem
