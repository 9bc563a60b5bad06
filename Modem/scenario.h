// How the stand-in behaves: the settings a scenario file (TOML) can change, with the values it
// has when a file says nothing, and what the stand-in asks of them as it runs. scenarios/README.md
// documents every key; scenario_loader.h reads the files.
#ifndef MODEM_SCENARIO_H
#define MODEM_SCENARIO_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/device_time.h"

namespace modem {

struct Scenario {
  // The board the modem is wired to, as the run starts.
  struct BoardSettings {
    // The millisecond tick counter at power-on, so that a run can cross its wrap through 2^32.
    uint32_t initial_tick = 0;
  } board;

  struct Power {
    // From switching on to the first boot line.
    sim::Nanos boot_time = 5 * sim::kSecond;
    // Sent in this order, each framed as CR LF, text, CR LF.
    std::vector<std::string> boot_lines = {"RDY",       "+CFUN: 1",        "+CPIN: READY",
                                           "+QUSIM: 1", "+QIND: SMS DONE", "+QIND: PB DONE"};
    // From the start of one boot line to the start of the next.
    sim::Nanos boot_line_spacing = 200 * sim::kMillisecond;
  } power;

  struct CommandLatency {
    std::string prefix;  // matched against the start of a command line, ignoring case
    sim::Nanos latency;
  };
  struct Latency {
    // From the CR that ends a command line to the start of its reply.
    sim::Nanos standard = 5 * sim::kMillisecond;
    // Overrides for the command lines that start with a prefix; the longest matching one wins.
    std::vector<CommandLatency> commands;
  } latency;

  // The SIM card and what it tells.
  struct Sim {
    enum class State { kReady, kNotInserted, kPin, kPuk, kFailure, kNotAllowed };
    State state = State::kReady;
    // From the end of the boot time, AT+CPIN? and the SIM's other commands answer SIM busy (14).
    sim::Nanos busy = 0;
    std::string imsi = "515031234567890";
    // Hex digits: real ICCIDs may end in F or hold hex letters.
    std::string iccid = "89630323255005280715";
  } sim;

  // The module's own texts and port settings.
  struct Identity {
    std::string manufacturer = "Quectel";
    std::string model = "EG91";
    std::string revision = "EG91EXGAR08A05M1G";
    std::string imei = "861536030196001";
    int baud = 115200;  // AT+IPR?, one of kBaudRates
    int flow_rts = 0;   // AT+IFC?: 0 none, 2 hardware
    int flow_cts = 0;
  } identity;

  // AT+CFUN=1: full functionality, and the start of the network's clock.
  struct Functionality {
    sim::Nanos delay = 0;
    int error = -1;  // a +CME ERROR number instead of OK; -1 for none
  } functionality;

  // A value that changes with the time since AT+CFUN=1: each step holds from its time on.
  struct Step {
    sim::Nanos from;
    int value;
  };
  using Steps = std::vector<Step>;
  // The value of `steps` `since` AT+CFUN=1: the first step's before its time.
  static int At(const Steps& steps, sim::Nanos since);

  struct Signal {
    // AT+CSQ: a sequence, one value per query with the last repeating, or else over time.
    std::vector<int> sequence;
    Steps over_time = {{0, 99}, {2 * sim::kSecond, 20}};
    int ber = 99;
  } signal;

  struct Registration {
    int mode = 0;  // the reporting mode of AT+CREG? and AT+CGREG?: 0, or 2 with location
    Steps cs = {{0, 2}, {3 * sim::kSecond, 1}};
    Steps ps = {{0, 2}, {3500 * sim::kMillisecond, 1}};
    std::string lac = "1A2B";
    std::string ci = "0012AB34";
    int act = 7;  // access technology: 7 is E-UTRAN
  } registration;

  struct Attach {
    sim::Nanos delay = 500 * sim::kMillisecond;
    int error = -1;
  } attach;

  struct Operator {
    std::string name = "SMART";
    std::string numeric = "51503";
    bool alphanumeric = true;                           // the format AT+COPS? reports in
    sim::Nanos select_delay = 800 * sim::kMillisecond;  // AT+COPS=0
    int select_error = -1;
    sim::Nanos search_time = 15 * sim::kSecond;  // AT+COPS=?, the network search
  } network_operator;

  struct Pdp {
    sim::Nanos activate_delay = 600 * sim::kMillisecond;  // AT+CGACT=1,n
    int activate_error = -1;
    std::string address = "10.84.17.203";
    // The only APN the subscription allows, matched ignoring case; a context defined for another
    // one is refused activation. Empty: any APN is accepted.
    std::string apn;
  } pdp;

  struct Ping {
    enum class Outcome { kReplies, kDnsFailure, kTimeout };
    Outcome outcome = Outcome::kReplies;
    // The address a host given by name resolves to; a dotted host is its own address.
    std::string resolved = "93.184.216.34";
    // Response time of each echo request in turn, the list repeating.
    std::vector<int> times_ms = {46, 39, 52, 41, 38, 60, 44, 40, 47, 43};
    int ttl = 55;
    // From one echo request to the next (or from the report before, when that is later).
    sim::Nanos interval = sim::kSecond;
  } ping;

  // Per command line, ignoring case: what it answers. A key is the whole line, or with a final
  // '*' the start of the lines it applies to; the whole line wins, then the longest start.
  struct Override {
    std::string prefix;  // the key, '*' included
    enum class Kind { kNormal, kReply, kError, kSilent };
    Kind kind = Kind::kNormal;
    std::string reply;  // kReply: these bytes exactly, instead of the reply
    int error = 0;      // kError: this +CME ERROR number
    bool has_delay = false;
    sim::Nanos delay = 0;  // from the CR to the reply, instead of the latency
    int times = 0;         // applies to the first `times` matching lines; 0 for all of them
  };
  std::vector<Override> overrides;
  const Override* OverrideFor(std::string_view line) const;

  struct Unsolicited {
    sim::Nanos at;  // from switching on
    std::string line;
    bool mid_reply = false;  // cuts into whatever is being sent instead of waiting behind it
  };
  struct Faults {
    uint64_t seed = 1;
    double lose_rate = 0;     // of the modem's bytes, the share that never arrives
    double corrupt_rate = 0;  // ... and the share that arrives with one bit flipped
    std::vector<Unsolicited> unsolicited;
    bool reboots = false;
    sim::Nanos reboot_at = 0;  // from the first switch-on
  } faults;

  // The latency of the reply to `line`.
  sim::Nanos LatencyFor(std::string_view line) const;
};

// The rates the module's port knows (AT+IPR), 0 for detecting the rate from the first command.
constexpr int kBaudRates[] = {0,      4800,   9600,   19200,  38400,  57600,
                              115200, 230400, 460800, 921600, 3000000};

// The largest time a scenario may give, in milliseconds: one day.
constexpr int64_t kMaxScenarioMillis = 24LL * 3600 * 1000;

}  // namespace modem

#endif  // MODEM_SCENARIO_H
