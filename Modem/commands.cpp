// The command set: the table of commands and the forms each answers, and their handlers.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <utility>

#include "Modem/at_syntax.h"
#include "Modem/stand_in.h"

namespace modem {

namespace {

const Result kIncorrect = Result::CmeError(cme::kIncorrectParameters);

std::string BaudRateTest() {
  std::string rates;
  for (const int rate : kBaudRates) {
    rates += (rates.empty() ? "" : ",") + std::to_string(rate);
  }
  return "+IPR: (" + rates + ")";
}

// The reporting mode of AT+CREG and AT+CGREG: 0, 1 or 2.
bool ReportingMode(std::string_view args, int* mode) {
  std::vector<Arg> a;
  return SplitArgs(args, &a) && a.size() == 1 && Number(a[0], 0, 2, mode);
}

}  // namespace

// A row names only the forms its command has; GCC 12 would warn of the others left empty.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
std::vector<StandIn::Command> StandIn::CommandTable() const {
  // The commands with parameters refuse a form they lack as they refuse bad parameters.
  return {
      {.name = "E", .run = &StandIn::Echo},
      {.name = "V", .run = &StandIn::Verbose},
      {.name = "S", .run = &StandIn::SParameter},
      {.name = "I", .run = &StandIn::Identification},
      {.name = "+CMEE",
       .test = "+CMEE: (0-2)",
       .read = &StandIn::ReadErrorMode,
       .set = &StandIn::SetErrorMode},
      {.name = "+CPIN", .read = &StandIn::ReadPin, .set = &StandIn::SetPin},
      {.name = "+CIMI", .run = &StandIn::Imsi},
      {.name = "+ICCID", .run = &StandIn::Iccid},
      {.name = "+QCCID", .run = &StandIn::Qccid},
      {.name = "+CGMI", .run = &StandIn::Manufacturer},
      {.name = "+GMI", .run = &StandIn::Manufacturer},
      {.name = "+CGMM", .run = &StandIn::Model},
      {.name = "+GMM", .run = &StandIn::Model},
      {.name = "+CGMR", .run = &StandIn::Revision},
      {.name = "+GMR", .run = &StandIn::Revision},
      {.name = "+CGSN", .run = &StandIn::Imei},
      {.name = "+GSN", .run = &StandIn::Imei},
      {.name = "+IPR",
       .test = BaudRateTest(),
       .read = &StandIn::ReadBaudRate,
       .set = &StandIn::NotSupported},
      {.name = "+IFC",
       .test = "+IFC: (0,2),(0,2)",
       .read = &StandIn::ReadFlowControl,
       .set = &StandIn::NotSupported},
      {.name = "+CFUN",
       .test = "+CFUN: (0,1,4),(0-1)",
       .read = &StandIn::ReadFunctionality,
       .set = &StandIn::SetFunctionality,
       .missing = kIncorrect},
      {.name = "+CSQ", .test = "+CSQ: (0-31,99),(0-7,99)", .run = &StandIn::SignalQuality},
      {.name = "+CREG",
       .test = "+CREG: (0-2)",
       .read = &StandIn::ReadCsRegistration,
       .set = &StandIn::SetCsRegistration},
      {.name = "+CGREG",
       .test = "+CGREG: (0-2)",
       .read = &StandIn::ReadPsRegistration,
       .set = &StandIn::SetPsRegistration},
      {.name = "+CGATT",
       .test = "+CGATT: (0-1)",
       .read = &StandIn::ReadPsAttach,
       .set = &StandIn::SetPsAttach,
       .missing = kIncorrect},
      {.name = "+COPS",
       .search = &StandIn::SearchOperators,
       .read = &StandIn::ReadOperator,
       .set = &StandIn::SetOperator,
       .missing = kIncorrect},
      {.name = "+CGDCONT",
       .test = "+CGDCONT: (1-16),\"IP\",,,(0-3),(0-4)",
       .read = &StandIn::ReadContexts,
       .set = &StandIn::DefineContext,
       .missing = kIncorrect},
      {.name = "+QICSGP",
       .test = "+QICSGP: (1-16),(1-3),<APN>,<username>,<password>,(0-3)",
       .set = &StandIn::ConfigureContext,
       .missing = kIncorrect},
      {.name = "+CGACT",
       .test = "+CGACT: (0,1)",
       .read = &StandIn::ReadActivation,
       .set = &StandIn::ActivateContext,
       .missing = kIncorrect},
      {.name = "+CGPADDR",
       .test = "+CGPADDR: (1-16)",
       .run = &StandIn::AllAddresses,
       .set = &StandIn::ContextAddress,
       .missing = kIncorrect},
      {.name = "+QPING",
       .test = "+QPING: (1-16),<host>,(1-255),(1-10)",
       .set = &StandIn::Ping,
       .missing = kIncorrect},
  };
}
#pragma GCC diagnostic pop

// ----- settings of the AT port

Result StandIn::Echo(std::string_view args, std::vector<std::string>*) {
  return Switch(args, &echo_) ? Result::Ok() : Result::Error();
}

Result StandIn::Verbose(std::string_view args, std::vector<std::string>*) {
  return Switch(args, &form_.verbose) ? Result::Ok() : Result::Error();
}

// S3 (the command line's end), S4 (the character after S3 in replies) and S5 (the editing
// character): S<n>? reads the value as three digits, S<n>=? its range, S<n>=<value> sets it.
Result StandIn::SParameter(std::string_view args, std::vector<std::string>* info) {
  const size_t digits = std::min(args.find_first_not_of("0123456789"), args.size());
  const std::string_view number = args.substr(0, digits);
  const std::string_view form = args.substr(digits);
  char* value = number == "3"   ? &form_.s3
                : number == "4" ? &form_.s4
                : number == "5" ? &s5_
                                : nullptr;
  if (value == nullptr) {
    return Result::Error();
  }
  if (form == "?") {
    char text[4];
    snprintf(text, sizeof text, "%03d", static_cast<unsigned char>(*value));
    return Say(text, info);
  }
  if (form == "=?") {
    return Say("S" + std::string(number) + ": (0-127)", info);
  }
  std::vector<Arg> a;
  int set = 0;
  if (form.empty() || form[0] != '=' || !SplitArgs(form.substr(1), &a) || a.size() != 1 ||
      !Number(a[0], 0, 127, &set)) {
    return Result::Error();
  }
  *value = static_cast<char>(set);
  return Result::Ok();
}

Result StandIn::ReadErrorMode(std::string_view, std::vector<std::string>* info) {
  info->push_back("+CMEE: " + std::to_string(form_.cmee));
  return Result::Ok();
}

Result StandIn::SetErrorMode(std::string_view args, std::vector<std::string>*) {
  if (args.empty() || !std::all_of(args.begin(), args.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    return Result::Error();
  }
  if (args.size() > 1 || args[0] > '2') {
    return kIncorrect;
  }
  form_.cmee = args[0] - '0';
  return Result::Ok();
}

// The port's settings are the scenario's: they are read, never changed.
Result StandIn::ReadBaudRate(std::string_view, std::vector<std::string>* info) {
  return Say("+IPR: " + std::to_string(scenario_.identity.baud), info);
}

Result StandIn::ReadFlowControl(std::string_view, std::vector<std::string>* info) {
  return Say("+IFC: " + std::to_string(scenario_.identity.flow_rts) + "," +
                 std::to_string(scenario_.identity.flow_cts),
             info);
}

Result StandIn::NotSupported(std::string_view, std::vector<std::string>*) {
  return Result::CmeError(cme::kOperationNotSupported);
}

// ----- the SIM and the module's identity

Result StandIn::Say(const std::string& text, std::vector<std::string>* info) {
  info->push_back(text);
  return Result::Ok();
}

Result StandIn::ReadPin(std::string_view, std::vector<std::string>* info) {
  using State = Scenario::Sim::State;
  const State state = scenario_.sim.state;
  if (!network_.SimBusy() && (state == State::kPin || state == State::kPuk)) {
    return Say(state == State::kPin ? "+CPIN: SIM PIN" : "+CPIN: SIM PUK", info);
  }
  const Result ready = network_.SimReady();
  return ready.ok() ? Say("+CPIN: READY", info) : ready;
}

Result StandIn::SetPin(std::string_view, std::vector<std::string>*) {
  return Result::CmeError(cme::kOperationNotAllowed);
}

Result StandIn::Imsi(std::string_view, std::vector<std::string>* info) {
  const Result ready = network_.SimReady();
  return ready.ok() ? Say(scenario_.sim.imsi, info) : ready;
}

// The card's number is readable while a PIN is asked for; not without a working card.
Result StandIn::CardNumber(std::string_view label, std::vector<std::string>* info) {
  using State = Scenario::Sim::State;
  const State state = scenario_.sim.state;
  const bool locked = !network_.SimBusy() && (state == State::kPin || state == State::kPuk);
  const Result ready = locked ? Result::Ok() : network_.SimReady();
  return ready.ok() ? Say(std::string(label) + scenario_.sim.iccid, info) : ready;
}

Result StandIn::Iccid(std::string_view, std::vector<std::string>* info) {
  return CardNumber("+ICCID: ", info);
}
Result StandIn::Qccid(std::string_view, std::vector<std::string>* info) {
  return CardNumber("+QCCID: ", info);
}

// ATI (or ATI0): the maker, the model and the revision, one information text of three lines.
Result StandIn::Identification(std::string_view args, std::vector<std::string>* info) {
  if (!args.empty() && args != "0") {
    return Result::Error();
  }
  const Scenario::Identity& id = scenario_.identity;
  return Say(id.manufacturer + "\n" + id.model + "\nRevision: " + id.revision, info);
}

Result StandIn::Manufacturer(std::string_view, std::vector<std::string>* info) {
  return Say(scenario_.identity.manufacturer, info);
}
Result StandIn::Model(std::string_view, std::vector<std::string>* info) {
  return Say(scenario_.identity.model, info);
}
Result StandIn::Revision(std::string_view, std::vector<std::string>* info) {
  return Say(scenario_.identity.revision, info);
}
Result StandIn::Imei(std::string_view, std::vector<std::string>* info) {
  return Say(scenario_.identity.imei, info);
}

// ----- radio, registration and attach

Result StandIn::ReadFunctionality(std::string_view, std::vector<std::string>* info) {
  return Say("+CFUN: " + std::to_string(network_.functionality()), info);
}

Result StandIn::SetFunctionality(std::string_view args, std::vector<std::string>*) {
  std::vector<Arg> a;
  int fun = 0;
  int reset = 0;
  if (!SplitArgs(args, &a) || a.size() > 2 || !Number(a[0], 0, 4, &fun) || fun == 2 || fun == 3 ||
      (a.size() == 2 && !Number(a[1], 0, 1, &reset))) {
    return kIncorrect;
  }
  work_ = std::max(work_, scenario_.functionality.delay);
  if (scenario_.functionality.error >= 0) {
    return Result::CmeError(scenario_.functionality.error);
  }
  // The network's clock starts once the module has said OK.
  if (network_.SetFunctionality(fun)) {
    after_reply_.push_back([this] { network_.StartClock(Now()); });
  }
  return Result::Ok();
}

Result StandIn::SignalQuality(std::string_view, std::vector<std::string>* info) {
  const int rssi = network_.Rssi();
  return Say("+CSQ: " + std::to_string(rssi) + "," +
                 std::to_string(rssi == 99 ? 99 : scenario_.signal.ber),
             info);
}

Result StandIn::ReadRegistration(std::string_view name, int mode, int stat,
                                 std::vector<std::string>* info) {
  std::string line = std::string(name) + ": " + std::to_string(mode) + "," + std::to_string(stat);
  // Location only where there is a cell to name: registered, home or roaming.
  if (mode == 2 && (stat == 1 || stat == 5)) {
    const Scenario::Registration& reg = scenario_.registration;
    line += "," + Quoted(reg.lac) + "," + Quoted(reg.ci) + "," + std::to_string(reg.act);
  }
  return Say(line, info);
}

Result StandIn::ReadCsRegistration(std::string_view, std::vector<std::string>* info) {
  return ReadRegistration("+CREG", creg_mode_, network_.CsStat(), info);
}

Result StandIn::SetCsRegistration(std::string_view args, std::vector<std::string>*) {
  return ReportingMode(args, &creg_mode_) ? Result::Ok() : kIncorrect;
}

Result StandIn::ReadPsRegistration(std::string_view, std::vector<std::string>* info) {
  return ReadRegistration("+CGREG", cgreg_mode_, network_.PsStat(), info);
}

Result StandIn::SetPsRegistration(std::string_view args, std::vector<std::string>*) {
  return ReportingMode(args, &cgreg_mode_) ? Result::Ok() : kIncorrect;
}

Result StandIn::ReadPsAttach(std::string_view, std::vector<std::string>* info) {
  return Say(std::string("+CGATT: ") + (network_.attached() ? "1" : "0"), info);
}

Result StandIn::SetPsAttach(std::string_view args, std::vector<std::string>*) {
  std::vector<Arg> a;
  int state = 0;
  if (!SplitArgs(args, &a) || a.size() != 1 || !Number(a[0], 0, 1, &state)) {
    return kIncorrect;
  }
  if (state == 0) {
    network_.Detach();
    return Result::Ok();
  }
  work_ = std::max(work_, scenario_.attach.delay);
  if (scenario_.attach.error >= 0) {
    return Result::CmeError(scenario_.attach.error);
  }
  network_.Attach();
  return Result::Ok();
}

Result StandIn::ReadOperator(std::string_view, std::vector<std::string>* info) {
  const Scenario::Operator& op = scenario_.network_operator;
  const std::string act = std::to_string(scenario_.registration.act);
  if (!network_.Registered()) {
    return Say("+COPS: 0", info);  // searching: no operator to name
  }
  if (cops_alphanumeric_) {
    return Say("+COPS: 0,0," + Quoted(op.name) + "," + act, info);
  }
  return Say("+COPS: 0,2," + Quoted(op.numeric) + "," + act, info);
}

Result StandIn::SetOperator(std::string_view args, std::vector<std::string>*) {
  const Scenario::Operator& op = scenario_.network_operator;
  std::vector<Arg> a;
  int mode = 0;
  if (!SplitArgs(args, &a) || !Number(a[0], 0, 4, &mode)) {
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

// AT+COPS=?: the network search takes its time, then lists the operator found, as the current one
// (stat 2) once the module is registered with it and as available (1) before. With the radio off
// there is nothing to find.
Result StandIn::SearchOperators(std::string_view, std::vector<std::string>* info) {
  const Scenario::Operator& op = scenario_.network_operator;
  std::string found;
  if (network_.functionality() == 1) {
    work_ = std::max(work_, op.search_time);
    found = "(" + std::string(network_.Registered() ? "2" : "1") + "," + Quoted(op.name) + "," +
            Quoted(op.name) + "," + Quoted(op.numeric) + "," +
            std::to_string(scenario_.registration.act) + ")";
  }
  return Say("+COPS: " + found + ",,(0-4),(0-2)", info);
}

// ----- packet data

Result StandIn::ReadContexts(std::string_view, std::vector<std::string>* info) {
  for (const auto& [cid, c] : network_.contexts()) {
    info->push_back("+CGDCONT: " + std::to_string(cid) + "," + Quoted(c.type) + "," +
                    Quoted(c.apn) + ",\"0.0.0.0\",0,0,0,0");
  }
  return Result::Ok();
}

Result StandIn::DefineContext(std::string_view args, std::vector<std::string>*) {
  std::vector<Arg> a;
  int cid = 0;
  if (!SplitArgs(args, &a) || !Number(a[0], 1, 16, &cid)) {
    return kIncorrect;
  }
  auto& contexts = network_.contexts();
  if (a.size() == 1) {
    contexts.erase(cid);  // the context is undefined
    return Result::Ok();
  }
  static constexpr std::string_view kTypes[] = {"IP", "PPP", "IPV6", "IPV4V6"};
  const std::string type = Upper(a[1].text);
  if (!a[1].quoted || std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes) ||
      (a.size() >= 3 && !a[2].quoted && !a[2].text.empty())) {
    return kIncorrect;
  }
  Network::Context& c = contexts[cid];
  c.type = type;
  c.apn = a.size() >= 3 ? a[2].text : "";
  return Result::Ok();
}

// With the context alone it reads the context's settings back.
Result StandIn::ConfigureContext(std::string_view args, std::vector<std::string>* info) {
  std::vector<Arg> a;
  int cid = 0;
  if (!SplitArgs(args, &a) || !Number(a[0], 1, 16, &cid)) {
    return kIncorrect;
  }
  static constexpr std::string_view kTypes[] = {"", "IP", "IPV6", "IPV4V6"};
  auto& contexts = network_.contexts();
  if (a.size() == 1) {
    const auto found = contexts.find(cid);
    const Network::Context c =
        found != contexts.end() ? found->second : Network::Context{"IP", "", "", "", 0};
    const size_t type = static_cast<size_t>(
        std::find(std::begin(kTypes), std::end(kTypes), c.type) - std::begin(kTypes));
    return Say("+QICSGP: " + std::to_string(type < 4 ? type : 1) + "," + Quoted(c.apn) + "," +
                   Quoted(c.user) + "," + Quoted(c.password) + "," + std::to_string(c.auth),
               info);
  }
  int type = 0;
  int auth = 0;
  if (a.size() < 3 || a.size() > 6 || !Number(a[1], 1, 3, &type) || !a[2].quoted ||
      (a.size() >= 4 && !a[3].quoted) || (a.size() >= 5 && !a[4].quoted) ||
      (a.size() == 6 && !Number(a[5], 0, 3, &auth))) {
    return kIncorrect;
  }
  Network::Context& c = contexts[cid];
  c.type = kTypes[type];
  c.apn = a[2].text;
  c.user = a.size() >= 4 ? a[3].text : "";
  c.password = a.size() >= 5 ? a[4].text : "";
  c.auth = auth;
  return Result::Ok();
}

Result StandIn::ReadActivation(std::string_view, std::vector<std::string>* info) {
  for (const auto& [cid, c] : network_.contexts()) {
    info->push_back("+CGACT: " + std::to_string(cid) + "," + (c.active ? "1" : "0"));
  }
  return Result::Ok();
}

Result StandIn::ActivateContext(std::string_view args, std::vector<std::string>*) {
  std::vector<Arg> a;
  int state = 0;
  if (!SplitArgs(args, &a) || !Number(a[0], 0, 1, &state)) {
    return kIncorrect;
  }
  auto& contexts = network_.contexts();
  // No context named: every defined one.
  std::vector<int> cids;
  for (size_t i = 1; i < a.size(); ++i) {
    int cid = 0;
    if (!Number(a[i], 1, 16, &cid) || contexts.count(cid) == 0) {
      return kIncorrect;
    }
    cids.push_back(cid);
  }
  if (a.size() == 1) {
    for (const auto& [cid, c] : contexts) {
      cids.push_back(cid);
    }
  }
  if (state == 1) {
    work_ = std::max(work_, scenario_.pdp.activate_delay);
    if (scenario_.pdp.activate_error >= 0) {
      return Result::CmeError(scenario_.pdp.activate_error);
    }
    // A context needs the SIM and a network that has registered the module for packet service.
    if (const Result sim = network_.SimReady(); !sim.ok()) {
      return sim;
    }
    if (const int ps = network_.PsStat(); ps != 1 && ps != 5) {
      return Result::CmeError(cme::kNoNetworkService);
    }
    // The network refuses a context for an APN the subscription does not hold, and the others
    // named with it stay as they were.
    const std::string& allowed = scenario_.pdp.apn;
    if (!allowed.empty() && std::any_of(cids.begin(), cids.end(), [&](int cid) {
          return Upper(contexts[cid].apn) != Upper(allowed);
        })) {
      return Result::CmeError(cme::kServiceOptionNotSubscribed);
    }
    network_.Attach();  // activation attaches first when it must
  }
  for (const int cid : cids) {
    contexts[cid].active = state == 1;
  }
  return Result::Ok();
}

// An inactive context has no address: its line carries the context alone.
Result StandIn::Addresses(const std::vector<int>& cids, std::vector<std::string>* info) {
  for (const int cid : cids) {
    info->push_back(
        "+CGPADDR: " + std::to_string(cid) +
        (network_.contexts().at(cid).active ? "," + Quoted(network_.AddressOf(cid)) : ""));
  }
  return Result::Ok();
}

Result StandIn::AllAddresses(std::string_view, std::vector<std::string>* info) {
  std::vector<int> cids;
  for (const auto& [cid, c] : network_.contexts()) {
    cids.push_back(cid);
  }
  return Addresses(cids, info);
}

// Contexts named but not defined are left out.
Result StandIn::ContextAddress(std::string_view args, std::vector<std::string>* info) {
  std::vector<Arg> a;
  if (!SplitArgs(args, &a)) {
    return kIncorrect;
  }
  std::vector<int> cids;
  for (const Arg& arg : a) {
    int cid = 0;
    if (!Number(arg, 1, 16, &cid)) {
      return kIncorrect;
    }
    if (network_.contexts().count(cid) != 0) {
      cids.push_back(cid);
    }
  }
  return Addresses(cids, info);
}

Result StandIn::Ping(std::string_view args, std::vector<std::string>*) {
  std::vector<Arg> a;
  int cid = 0;
  int timeout = 4;
  int count = 4;
  if (!SplitArgs(args, &a) || a.size() < 2 || a.size() > 4 || !Number(a[0], 1, 16, &cid) ||
      !a[1].quoted || a[1].text.empty() || (a.size() >= 3 && !Number(a[2], 1, 255, &timeout)) ||
      (a.size() == 4 && !Number(a[3], 1, 10, &count))) {
    return kIncorrect;
  }
  // The module runs one ping at a time: until the last report of the one under way, another is
  // refused with the TCP/IP error code for an operation already in progress.
  if (pinging_) {
    return Result::CmeError(cme::kOperationBusy);
  }
  pinging_ = true;
  after_reply_.push_back(
      [this, cid, host = a[1].text, timeout, count] { StartPing(cid, host, timeout, count); });
  return Result::Ok();
}

// The reports follow the OK: one per echo request when its reply comes (or it times out), then
// the summary; a ping that cannot start reports its error code alone. With its last report the
// ping is over.
void StandIn::StartPing(int cid, const std::string& host, int timeout_s, int count) {
  const auto report = [this](sim::Nanos at, std::string text) {
    After(at, [this, text = "\r\n+QPING: " + text + "\r\n"] { output().Send(text); });
  };
  const auto over = [this](sim::Nanos at) { After(at, [this] { pinging_ = false; }); };
  const Scenario::Ping& ping = scenario_.ping;
  const auto context = network_.contexts().find(cid);
  if (context == network_.contexts().end() || !context->second.active) {
    report(0, "561");  // no PDP context to ping over
    over(0);
    return;
  }
  if (ping.outcome == Scenario::Ping::Outcome::kDnsFailure) {
    report(0, "565");
    over(0);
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
  over(last);
}

}  // namespace modem
