// lte-sim: the firmware, unchanged, on the simulated board, from power-on until it parks.
// Standard output carries exactly the bytes the board's console port sends; everything else
// (trace, summary, errors) goes to standard error.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board.h"
#include "eg91_conf.h"
#include "failable.h"
#include "file_error.h"
#include "replay.h"
#include "run.h"
#include "scenario_loader.h"
#include "stand_in.h"
#include "trace_vcd.h"

namespace {

// Exit statuses.
constexpr int kExitPositive = 0;     // " >>> Initialize MQTT Connection"
constexpr int kExitNoNetwork = 1;    // "No Network Connection Available -- Proceed to Mode 2"
constexpr int kExitFatal = 2;        // the fatal stop
constexpr int kExitIncomplete = 3;   // time limit reached, or parked without a verdict
constexpr int kExitUsage = 64;       // bad command line
constexpr int kExitBadInput = 65;    // a scenario or replay file is not valid
constexpr int kExitNoInput = 66;     // a scenario or replay file cannot be read
constexpr int kExitInternal = 70;    // a fault of lte-sim itself
constexpr int kExitCantCreate = 73;  // an output file could not be written

constexpr std::string_view kPositiveVerdict = " >>> Initialize MQTT Connection\r\n";
constexpr std::string_view kNegativeVerdict =
    "No Network Connection Available -- Proceed to Mode 2\r\n";
// The start of the first line of the module's identity report.
constexpr std::string_view kIdentityReport = "Module Name: ";

// What --version shows: the build settings compiled into the firmware, since a console transcript
// (the operator's APN, the ping host) only reads right against them.
std::string VersionText() {
  return std::string("lte-sim ") + LTE_SIM_VERSION + "\nping host: " + EG91_PING_HOST +
         "\nGLOBE APN: " + LTE_GLOBE_APN + "\nDITO APN: " + LTE_DITO_APN;
}

struct Options {
  bool trace = false;
  bool realtime = false;
  std::string vcd_path;
  std::vector<std::string> fail;
  double time_limit_s = 3600;
  std::optional<std::string> scenario_path;
  std::optional<std::string> replay_path;
};

struct FailSpec {
  std::string name;
  sim::Failable call{};
  unsigned nth = 0;
};

// The vendor calls --fail takes, as its help and its errors list them.
std::string FailableList() {
  std::string list;
  for (const std::string_view name : sim::kFailableNames) {
    list += (list.empty() ? "" : " ") + std::string(name);
  }
  return list;
}

// "NAME" fails every call of NAME, "NAME:N" only its N-th call.
bool ParseFail(const std::string& text, FailSpec* out, std::string* error) {
  const auto colon = text.find(':');
  out->name = text.substr(0, colon);
  out->nth = 0;
  const std::optional<sim::Failable> call = sim::FailableNamed(out->name);
  if (!call) {
    *error = "--fail: unknown vendor call '" + out->name + "'; one of: " + FailableList();
    return false;
  }
  out->call = *call;
  if (colon != std::string::npos) {
    const std::string count = text.substr(colon + 1);
    char* end = nullptr;
    const unsigned long n = strtoul(count.c_str(), &end, 10);
    if (count.empty() || *end != '\0' || n == 0 || n > 1000000 || count[0] == '-') {
      *error = "--fail: '" + text + "': the call number after ':' must be 1 or more";
      return false;
    }
    out->nth = static_cast<unsigned>(n);
  }
  return true;
}

// The modem on the other end of the modem link and the control lines: the stand-in, as a scenario
// file (or nothing) says, or the replay of a captured session; and the board's tick at power-on,
// which a scenario may set. 0, or the exit status of a file error.
int MakeModem(const Options& opt, sim::Board& board, std::unique_ptr<modem::Modem>* out,
              uint32_t* initial_tick) {
  *initial_tick = 0;
  modem::FileError error;
  if (opt.replay_path) {
    modem::ReplayScript script;
    std::vector<modem::FileError> warnings;
    if (!modem::LoadReplay(*opt.replay_path, &script, &error, &warnings)) {
      fprintf(stderr, "lte-sim: %s\n", error.Message().c_str());
      return error.kind == modem::FileError::Kind::kUnreadable ? kExitNoInput : kExitBadInput;
    }
    for (const modem::FileError& warning : warnings) {
      fprintf(stderr, "lte-sim: %s\n", warning.Message().c_str());
    }
    *out = std::make_unique<modem::ReplayModem>(board.scheduler, board.wiring.Modem(),
                                                std::move(script));
    return 0;
  }
  modem::Scenario scenario;
  if (opt.scenario_path && !modem::LoadScenario(*opt.scenario_path, &scenario, &error)) {
    fprintf(stderr, "lte-sim: %s\n", error.Message().c_str());
    return error.kind == modem::FileError::Kind::kUnreadable ? kExitNoInput : kExitBadInput;
  }
  *initial_tick = scenario.board.initial_tick;
  *out =
      std::make_unique<modem::StandIn>(board.scheduler, board.wiring.Modem(), std::move(scenario));
  return 0;
}

// The verdicts as the summary names them.
constexpr std::string_view kPositiveName = "Initialize MQTT Connection";
constexpr std::string_view kNegativeName = "No Network Connection Available";
constexpr std::string_view kNoVerdict = "none";

// The verdict the console shows; a positive one anywhere counts.
std::string_view Verdict(const std::string& console) {
  if (console.find(kPositiveVerdict) != std::string::npos) {
    return kPositiveName;
  }
  if (console.find(kNegativeVerdict) != std::string::npos) {
    return kNegativeName;
  }
  return kNoVerdict;
}

// The attempts the connectivity test began: each reports the module's identity once.
size_t Attempts(const std::string& console) {
  size_t count = 0;
  for (size_t at = console.find(kIdentityReport); at != std::string::npos;
       at = console.find(kIdentityReport, at + kIdentityReport.size())) {
    ++count;
  }
  return count;
}

int ExitStatus(sim::Ending how, std::string_view verdict, std::string* ending) {
  switch (how) {
    case sim::Ending::kFatal:
      *ending = "fatal stop (interrupts masked)";
      return kExitFatal;
    case sim::Ending::kTimeLimit:
      *ending = "time limit reached";
      return kExitIncomplete;
    case sim::Ending::kIdle:
      break;
  }
  if (verdict == kNoVerdict) {
    *ending = "idle without a verdict";
    return kExitIncomplete;
  }
  *ending = "final idle";
  return verdict == kPositiveName ? kExitPositive : kExitNoNetwork;
}

// Holds the run back until the wall clock has caught up with device time. Sleeping only once
// device time is more than a millisecond ahead keeps it to about one sleep per millisecond of a
// busy stretch, instead of one per step; the console's bytes go out before each sleep, so whoever
// watches sees them when the board sends them.
class Pacer {
 public:
  void Start() { wall_start_ = std::chrono::steady_clock::now(); }
  void operator()(sim::Nanos device_time) const {
    const auto due = wall_start_ + std::chrono::nanoseconds(device_time);
    if (due - std::chrono::steady_clock::now() > std::chrono::milliseconds(1)) {
      fflush(stdout);
      std::this_thread::sleep_until(due);
    }
  }

 private:
  std::chrono::steady_clock::time_point wall_start_;
};

// "PB0, PB4, ... and LPUART1_TX": every line of the wiring, by its name in the VCD file.
std::string VcdLines() {
  std::string list;
  for (int i = 0; i < sim::kSignalCount; ++i) {
    const std::string_view sep = i == 0 ? "" : i + 1 == sim::kSignalCount ? " and " : ", ";
    list += std::string(sep) + std::string(sim::kLines[i].vcd_name);
  }
  return list;
}

int Run(int argc, char** argv) {
  Options opt;
  CLI::App app{
      "Runs the LTE connectivity test firmware on the simulated board, from power-on until it "
      "parks. Standard output carries exactly the console port's bytes.\n\nExit status: 0 "
      "positive verdict, 1 no network, 2 fatal stop, 3 time limit or no verdict, 64 usage "
      "error, 65 invalid scenario or replay file, 66 unreadable scenario or replay file, 70 "
      "internal error, 73 output file not writable.",
      "lte-sim"};
  app.set_version_flag("--version", VersionText(), "print the version and the build settings");
  app.add_flag("--trace", opt.trace,
               "write every pin change, every line of serial traffic and every power state change "
               "of the modem, stamped with device time, to standard error");
  app.add_flag("--realtime", opt.realtime,
               "pace device time to the wall clock, for watching a run or driving other tools; "
               "the output is the same as without it");
  app.add_option("--vcd", opt.vcd_path, "write " + VcdLines() + " to FILE as a value change dump")
      ->type_name("FILE");
  app.add_option("--fail", opt.fail,
                 "make vendor call CALL return HAL_ERROR: every call, or with :N only the N-th "
                 "(repeatable); CALL is one of " +
                     FailableList())
      ->type_name("CALL[:N]");
  app.add_option("--time-limit", opt.time_limit_s,
                 "stop the run after this much device time (default 3600)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.001, 1e6));
  auto* scenario = app.add_option("--scenario", opt.scenario_path,
                                  "run the stand-in modem as the TOML scenario FILE says "
                                  "(scenarios/README.md); without it, its defaults")
                       ->type_name("FILE");
  app.add_option("--replay", opt.replay_path,
                 "play back the captured session FILE instead of running the stand-in")
      ->type_name("FILE")
      ->excludes(scenario);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  std::vector<FailSpec> faults;
  for (const std::string& text : opt.fail) {
    FailSpec spec;
    std::string error;
    if (!ParseFail(text, &spec, &error)) {
      fprintf(stderr, "lte-sim: %s\n", error.c_str());
      return kExitUsage;
    }
    faults.push_back(spec);
  }

  // Before anything runs: a bad file must not cost a run. The board outlives the modem wired
  // to it.
  sim::Board board;
  std::unique_ptr<modem::Modem> peer;
  uint32_t initial_tick = 0;
  if (const int status = MakeModem(opt, board, &peer, &initial_tick); status != 0) {
    return status;
  }

  std::unique_ptr<FILE, int (*)(FILE*)> vcd(nullptr, fclose);
  if (!opt.vcd_path.empty()) {
    vcd.reset(fopen(opt.vcd_path.c_str(), "w"));
    if (!vcd) {
      fprintf(stderr, "lte-sim: cannot write '%s': %s\n", opt.vcd_path.c_str(), strerror(errno));
      return kExitCantCreate;
    }
  }

  sim::TraceWriter trace(stderr);
  if (opt.trace) {
    board.wiring.AddObserver(&trace);
  }
  board.terminal.SetSink([](uint8_t byte) { fputc(byte, stdout); });
  board.Reset();
  board.mcu.SetTick(initial_tick);  // the counter's value at power-on, e.g. just short of its wrap
  if (board.mcu.Tick() != 0) {
    board.wiring.Note("tick at power-on: " + std::to_string(board.mcu.Tick()));
  }
  peer->Reset();
  peer->Attach();
  board.scheduler.SetTimeLimit(static_cast<sim::Nanos>(opt.time_limit_s * 1e9));
  for (const FailSpec& f : faults) {
    board.mcu.Fail(f.call, f.nth);
  }

  Pacer pacer;
  if (opt.realtime) {
    board.scheduler.SetPacer([&pacer](sim::Nanos t) { pacer(t); });
  }
  const auto wall_start = std::chrono::steady_clock::now();
  pacer.Start();
  const sim::Ending how = sim::RunFirmware();
  board.scheduler.SetPacer(nullptr);
  if (opt.trace) {
    board.wiring.RemoveObserver(&trace);
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
  fflush(stdout);
  trace.Flush();

  if (vcd) {
    sim::WriteVcd(vcd.get(), board.recorder, board.scheduler.Now());
    if (fclose(vcd.release()) != 0) {
      fprintf(stderr, "lte-sim: cannot write '%s'\n", opt.vcd_path.c_str());
      return kExitCantCreate;
    }
  }

  std::string ending;
  const std::string_view verdict = Verdict(board.terminal.text);
  const int status = ExitStatus(how, verdict, &ending);
  fprintf(stderr,
          "lte-sim: device time %.6f s, wall time %.6f s, verdict: %.*s, attempts: %zu, ended: %s "
          "(exit %d)\n",
          static_cast<double>(board.scheduler.Now()) / 1e9, wall.count(),
          static_cast<int>(verdict.size()), verdict.data(), Attempts(board.terminal.text),
          ending.c_str(), status);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    fprintf(stderr, "lte-sim: internal error: %s\n", e.what());
    return kExitInternal;
  } catch (...) {
    fprintf(stderr, "lte-sim: internal error\n");
    return kExitInternal;
  }
}
