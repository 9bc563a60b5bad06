// The EG91 stand-in: the module as the firmware meets it on its pins and its AT port, behaving as
// a scenario says.
//
// After switching on it boots for the scenario's boot time, then sends its boot lines and takes
// commands. A command line is AT followed by one or more commands: basic ones (E0, V1) back to
// back, extended ones (+CMEE=2) ended by ';'. Each is looked up in a table keyed by its name;
// the first that fails ends the line. The reply (information lines, then one final result code)
// starts after the scenario's latency for that line.
//
// Settings, reset at every switch-on: echo on (E1), verbose result codes (V1), plain ERROR for
// every failure (+CMEE=0). The network side (functionality, attach, contexts) starts afresh too.
//
// The network's clock starts at AT+CFUN=1: signal and registration follow the scenario's
// timelines from then on, and read as at their start before it. A scenario override for a
// command line replaces the command itself (a fixed reply, an error, silence) or only its timing.
// Faults (lost or corrupted bytes) apply to everything the modem sends, echo included, drawn from
// a PRNG seeded by the scenario, so a run repeats exactly.
#ifndef MODEM_STAND_IN_H
#define MODEM_STAND_IN_H

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "modem.h"
#include "scenario.h"

namespace modem {

// A command's outcome, as its final result code will show it.
struct Result {
  enum class Code { kOk, kError, kCmeError };
  Code code = Code::kOk;
  int cme = 0;  // the +CME ERROR number of a kCmeError

  static Result Ok() { return {}; }
  static Result Error() { return {Code::kError, 0}; }
  static Result CmeError(int number) { return {Code::kCmeError, number}; }
  bool ok() const { return code == Code::kOk; }
};

// +CME ERROR numbers and their texts.
namespace cme {
constexpr int kPhoneFailure = 0;
constexpr int kOperationNotAllowed = 3;
constexpr int kOperationNotSupported = 4;
constexpr int kSimNotInserted = 10;
constexpr int kSimPinRequired = 11;
constexpr int kSimFailure = 13;
constexpr int kSimBusy = 14;
constexpr int kNoNetworkService = 30;
constexpr int kIncorrectParameters = 50;
constexpr int kUnknown = 100;
constexpr int kServiceOptionNotSubscribed = 133;  // network cause #33
}  // namespace cme
// The text AT+CMEE=2 shows for `number`; empty when there is none.
std::string_view CmeErrorText(int number);

// How replies read: ATV and AT+CMEE.
struct ReplyForm {
  bool verbose = true;
  int cmee = 0;
};

// The final result code: verbose "\r\nOK\r\n", numeric "0\r" (ATV0, numbers as V.250 gives
// them). A +CME ERROR reads as plain ERROR with AT+CMEE=0, with its number with 1 and its text
// with 2; in numeric form it keeps its text and ends in CR alone, like every result code there.
std::string FormatResult(const Result& result, const ReplyForm& form);
// One information line: "\r\ntext\r\n" verbose, "text\r\n" numeric.
std::string FormatInfo(std::string_view text, const ReplyForm& form);

class StandIn : public Modem {
 public:
  StandIn(sim::Scheduler& scheduler, const sim::ModemSide& wires, Scenario scenario = Scenario());

  const Scenario& scenario() const { return scenario_; }
  bool booted() const { return booted_; }
  bool echo() const { return echo_; }
  const ReplyForm& form() const { return form_; }

  // A command's handler gets what follows its name ("0" for E0, "=2", "?" or "=?" for +CMEE)
  // and adds its information lines, unframed, to `info`.
  using Handler = Result (StandIn::*)(std::string_view args, std::vector<std::string>* info);
  struct Command {
    std::string_view name;  // upper case: "E", "V", "+CMEE"
    Handler handler;
  };

 protected:
  void SwitchedOn() override;
  void SwitchedOff() override;
  void Received(uint8_t value) override;

 private:
  static const std::vector<Command>& Commands();
  void Execute(std::string_view line, bool overflowed);
  Result Run(std::string_view commands, std::vector<std::string>* info);

  Result Echo(std::string_view args, std::vector<std::string>* info);
  Result Verbose(std::string_view args, std::vector<std::string>* info);
  Result ErrorMode(std::string_view args, std::vector<std::string>* info);
  Result Pin(std::string_view args, std::vector<std::string>* info);
  Result Imsi(std::string_view args, std::vector<std::string>* info);
  Result Iccid(std::string_view args, std::vector<std::string>* info);
  Result Manufacturer(std::string_view args, std::vector<std::string>* info);
  Result Model(std::string_view args, std::vector<std::string>* info);
  Result Revision(std::string_view args, std::vector<std::string>* info);
  Result Imei(std::string_view args, std::vector<std::string>* info);
  Result BaudRate(std::string_view args, std::vector<std::string>* info);
  Result FlowControl(std::string_view args, std::vector<std::string>* info);
  Result Functionality(std::string_view args, std::vector<std::string>* info);
  Result SignalQuality(std::string_view args, std::vector<std::string>* info);
  Result CsRegistration(std::string_view args, std::vector<std::string>* info);
  Result PsRegistration(std::string_view args, std::vector<std::string>* info);
  Result PsAttach(std::string_view args, std::vector<std::string>* info);
  Result OperatorSelection(std::string_view args, std::vector<std::string>* info);
  Result DefineContext(std::string_view args, std::vector<std::string>* info);
  Result ConfigureContext(std::string_view args, std::vector<std::string>* info);
  Result ActivateContext(std::string_view args, std::vector<std::string>* info);
  Result ContextAddress(std::string_view args, std::vector<std::string>* info);
  Result Ping(std::string_view args, std::vector<std::string>* info);

  Result Text(std::string_view args, const std::string& text, std::vector<std::string>* info);
  Result Registration(std::string_view args, std::string_view name, int* mode,
                      const Scenario::Timeline& timeline, std::vector<std::string>* info);
  // The SIM's answer to a command that needs it ready; ok when it is.
  Result SimReady() const;
  bool SimBusy() const;
  // Time since AT+CFUN=1, 0 before it.
  sim::Nanos SinceFullFunctionality() const;
  int CsStat() const;
  int PsStat() const;
  bool Registered() const;
  std::string ContextAddressOf(int cid) const;
  void StartPing(int cid, const std::string& host, int timeout_s, int count);
  bool Corrupt(uint8_t* value);

  struct Context {
    std::string type = "IP";
    std::string apn;
    std::string user;
    std::string password;
    int auth = 0;
    bool active = false;
  };

  Scenario scenario_;
  LineReader reader_;
  bool booted_ = false;
  bool echo_ = true;
  ReplyForm form_;

  // This session's state.
  sim::Nanos booted_at_ = 0;
  int functionality_ = 1;
  bool full_since_set_ = false;
  sim::Nanos full_since_ = 0;
  int creg_mode_ = 0;
  int cgreg_mode_ = 0;
  bool attached_ = false;
  bool cops_alphanumeric_ = true;
  std::map<int, Context> contexts_;
  // What the line being run adds: its commands' own time, and work to start once it is answered.
  sim::Nanos work_ = 0;
  std::vector<std::function<void()>> after_reply_;

  // The whole run's state.
  size_t csq_next_ = 0;
  std::vector<int> override_uses_;
  bool reboot_done_ = false;
  uint64_t prng_;
};

}  // namespace modem

#endif  // MODEM_STAND_IN_H
