// The EG91 stand-in: the module as the firmware meets it on its pins and its AT port, behaving as
// a scenario says.
//
// After switching on it boots for the scenario's boot time, then sends its boot lines and takes
// commands. A command line is AT followed by one or more commands (at_syntax.h). Each is looked
// up in the command table (commands.cpp), whose row says which forms the command answers; the
// first command that fails ends the line. The reply (information lines, then one final result
// code, at_result.h) starts after the scenario's latency for that line.
//
// Settings, reset at every switch-on: echo on (E1), verbose result codes (V1), plain ERROR for
// every failure (+CMEE=0). The network side (network.h: functionality, attach, contexts) starts
// afresh too.
//
// A scenario override for a command line replaces the command itself (a fixed reply, an error,
// silence) or only its timing. Faults (lost or corrupted bytes) apply to everything the modem
// sends, echo included, drawn from a PRNG seeded by the scenario, so a run repeats exactly.
#ifndef MODEM_STAND_IN_H
#define MODEM_STAND_IN_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Modem/at_result.h"
#include "Modem/modem.h"
#include "Modem/network.h"
#include "Modem/scenario.h"

namespace modem {

class StandIn : public Modem {
 public:
  StandIn(sim::Scheduler& scheduler, const sim::ModemSide& wires, Scenario scenario = Scenario());

  const Scenario& scenario() const { return scenario_; }
  bool booted() const { return booted_; }
  bool echo() const { return echo_; }
  const ReplyForm& form() const { return form_; }

  // A command's handler adds its information lines, unframed, to `info`. A basic command's gets
  // its digits ("0" for E0); an extended command's set form gets what follows '=' ("2" for
  // AT+CMEE=2), its other forms nothing.
  using Handler = Result (StandIn::*)(std::string_view args, std::vector<std::string>* info);
  // A command of the table and the forms it answers. The test form (=?) answers `test` as its
  // information line, or OK alone when that is empty, unless it has a handler of its own
  // (`search`: a test form that has work to do); a form without a handler, and an argument that
  // is no form at all, is refused with `missing`.
  struct Command {
    std::string_view name;  // upper case: "E", "V", "+CMEE"
    std::string test;
    Handler search = nullptr;  // AT+COPS=?
    Handler run = nullptr;     // AT+CIMI; for a basic command, the command itself
    Handler read = nullptr;    // AT+CMEE?
    Handler set = nullptr;     // AT+CMEE=2
    Result missing = Result::Error();
  };

 protected:
  void SwitchedOn() override;
  void SwitchedOff() override;
  void Received(uint8_t value) override;

 private:
  void EchoTyped(uint8_t value, LineReader::Took took);
  std::vector<Command> CommandTable() const;
  void Execute(std::string_view line, bool overflowed);
  Result Run(std::string_view commands, std::vector<std::string>* info);
  Result Dispatch(const Command& command, std::string_view args, std::vector<std::string>* info);
  bool Corrupt(uint8_t* value);

  // The handlers, by the command they answer and its form.
  Result Echo(std::string_view args, std::vector<std::string>* info);
  Result Verbose(std::string_view args, std::vector<std::string>* info);
  Result SParameter(std::string_view args, std::vector<std::string>* info);
  Result Identification(std::string_view args, std::vector<std::string>* info);
  Result ReadErrorMode(std::string_view args, std::vector<std::string>* info);
  Result SetErrorMode(std::string_view args, std::vector<std::string>* info);
  Result ReadPin(std::string_view args, std::vector<std::string>* info);
  Result SetPin(std::string_view args, std::vector<std::string>* info);
  Result Imsi(std::string_view args, std::vector<std::string>* info);
  Result Iccid(std::string_view args, std::vector<std::string>* info);
  Result Qccid(std::string_view args, std::vector<std::string>* info);
  Result Manufacturer(std::string_view args, std::vector<std::string>* info);
  Result Model(std::string_view args, std::vector<std::string>* info);
  Result Revision(std::string_view args, std::vector<std::string>* info);
  Result Imei(std::string_view args, std::vector<std::string>* info);
  Result ReadBaudRate(std::string_view args, std::vector<std::string>* info);
  Result ReadFlowControl(std::string_view args, std::vector<std::string>* info);
  Result NotSupported(std::string_view args, std::vector<std::string>* info);
  Result ReadFunctionality(std::string_view args, std::vector<std::string>* info);
  Result SetFunctionality(std::string_view args, std::vector<std::string>* info);
  Result SignalQuality(std::string_view args, std::vector<std::string>* info);
  Result ReadCsRegistration(std::string_view args, std::vector<std::string>* info);
  Result SetCsRegistration(std::string_view args, std::vector<std::string>* info);
  Result ReadPsRegistration(std::string_view args, std::vector<std::string>* info);
  Result SetPsRegistration(std::string_view args, std::vector<std::string>* info);
  Result ReadPsAttach(std::string_view args, std::vector<std::string>* info);
  Result SetPsAttach(std::string_view args, std::vector<std::string>* info);
  Result ReadOperator(std::string_view args, std::vector<std::string>* info);
  Result SetOperator(std::string_view args, std::vector<std::string>* info);
  Result SearchOperators(std::string_view args, std::vector<std::string>* info);
  Result ReadContexts(std::string_view args, std::vector<std::string>* info);
  Result DefineContext(std::string_view args, std::vector<std::string>* info);
  Result ConfigureContext(std::string_view args, std::vector<std::string>* info);
  Result ReadActivation(std::string_view args, std::vector<std::string>* info);
  Result ActivateContext(std::string_view args, std::vector<std::string>* info);
  Result AllAddresses(std::string_view args, std::vector<std::string>* info);
  Result ContextAddress(std::string_view args, std::vector<std::string>* info);
  Result Ping(std::string_view args, std::vector<std::string>* info);

  // What the handlers share.
  Result Say(const std::string& text, std::vector<std::string>* info);
  Result CardNumber(std::string_view label, std::vector<std::string>* info);
  Result ReadRegistration(std::string_view name, int mode, int stat,
                          std::vector<std::string>* info);
  Result Addresses(const std::vector<int>& cids, std::vector<std::string>* info);
  void StartPing(int cid, const std::string& host, int timeout_s, int count);

  Scenario scenario_;
  std::vector<Command> commands_;
  LineReader reader_;
  bool booted_ = false;
  Network network_;

  // This session's settings.
  bool echo_ = true;
  ReplyForm form_;         // with S3 and S4
  char s5_ = '\b';         // the command line's editing character
  std::string last_line_;  // what A/ runs again
  int creg_mode_ = 0;
  int cgreg_mode_ = 0;
  bool cops_alphanumeric_ = true;
  bool pinging_ = false;  // from an accepted AT+QPING to its last report
  // What the line being run adds: its commands' own time, and work to start once it is answered.
  sim::Nanos work_ = 0;
  std::vector<std::function<void()>> after_reply_;

  // The whole run's state.
  std::vector<int> override_uses_;
  bool reboot_done_ = false;
  uint64_t prng_;
};

}  // namespace modem

#endif  // MODEM_STAND_IN_H
