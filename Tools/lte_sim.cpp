// lte-sim: the firmware, unchanged, on the simulated board, from power-on until it parks.
// Standard output carries exactly the bytes the board's console port sends; everything else
// (trace, summary, errors) goes to standard error.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Emulator/image_board.h"
#include "Emulator/wba52/fault_points.h"
#include "Engine/trace_vcd.h"
#include "Modem/file_error.h"
#include "Modem/replay.h"
#include "Modem/replay_recorder.h"
#include "Modem/scenario_loader.h"
#include "Modem/stand_in.h"
#include "Platform/Sim/board.h"
#include "Platform/Sim/failable.h"
#include "Platform/Sim/run.h"
#include "Tools/console_sink.h"
#include "Tools/ending_signals.h"
#include "Tools/inspection.h"
#include "Tools/pty_server.h"
#include "Tools/serial_peer.h"
#include "eg91_conf.h"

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

// What the terminal keeps of the console: a tail, for nothing but a look in a debugger.
constexpr size_t kConsoleTail = 4096;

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
  tools::PortSettings port;  // with --port: its path is not empty
  bool serve_pty = false;
  bool until_close = false;
  bool time_limit_given = false;
  std::optional<std::string> image_path;
  bool no_skip = false;
  std::string dump_path;
  tools::InspectionOptions inspect;
  std::string record_path;
  bool force = false;
};

struct FailSpec {
  std::string name;
  sim::Failable call{};
  unsigned nth = 0;
};

// A failable call whose result the firmware ignores (main calls it and goes on): failing it would
// change nothing, so --fail refuses it instead of accepting a fault that does nothing.
constexpr std::string_view kResultIgnored = "HAL_Init";

// The vendor calls --fail takes, as its help and its errors list them.
std::string FailableList() {
  std::string list;
  for (const std::string_view name : sim::kFailableNames) {
    if (name != kResultIgnored) {
      list += (list.empty() ? "" : " ") + std::string(name);
    }
  }
  return list;
}

// The register-level faults --fail takes with --image.
std::string FaultPointList() {
  std::string list;
  for (const emu::FaultPointInfo& f : emu::FaultPoints()) {
    list += (list.empty() ? "" : "; ") + std::string(f.name) + " (" + std::string(f.what) + ")";
  }
  return list;
}

bool ParseImageFail(const std::string& text, emu::InjectedFaults* out, std::string* error) {
  const std::optional<emu::FaultPoint> point = emu::FindFaultPoint(text);
  if (!point) {
    std::string names;
    for (const emu::FaultPointInfo& f : emu::FaultPoints()) {
      names += (names.empty() ? "" : " ") + std::string(f.name);
    }
    *error = "--fail: unknown fault of the image '" + text + "'; one of: " + names;
    return false;
  }
  out->Add(*point);
  return true;
}

// "NAME" fails every call of NAME, "NAME:N" only its N-th call.
bool ParseFail(const std::string& text, FailSpec* out, std::string* error) {
  const auto colon = text.find(':');
  out->name = text.substr(0, colon);
  out->nth = 0;
  if (out->name == kResultIgnored) {
    *error = "--fail: the firmware ignores what " + out->name +
             " returns, so failing it changes nothing; one of: " + FailableList();
    return false;
  }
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
int MakeModem(const Options& opt, sim::Scheduler& scheduler, sim::Wiring& wiring,
              std::unique_ptr<modem::Modem>* out, uint32_t* initial_tick) {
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
    *out = std::make_unique<modem::ReplayModem>(scheduler, wiring.Modem(), std::move(script));
    return 0;
  }
  modem::Scenario scenario;
  if (opt.scenario_path && !modem::LoadScenario(*opt.scenario_path, &scenario, &error)) {
    fprintf(stderr, "lte-sim: %s\n", error.Message().c_str());
    return error.kind == modem::FileError::Kind::kUnreadable ? kExitNoInput : kExitBadInput;
  }
  *initial_tick = scenario.board.initial_tick;
  *out = std::make_unique<modem::StandIn>(scheduler, wiring.Modem(), std::move(scenario));
  return 0;
}

// "dropped: N, overruns: M, " for the losses of the modem link that happened, else nothing, from
// the board that ran: the image's drops only when it has the firmware's counter.
std::string Losses(const sim::Board& board, const emu::ImageBoard* image_board) {
  const std::optional<uint32_t> dropped =
      image_board ? image_board->RxDropped() : board.link_losses.dropped();
  const uint32_t overruns = image_board ? image_board->RxOverruns() : board.mcu.usart1.overruns;
  std::string text;
  if (dropped.value_or(0) > 0) {
    text += "dropped: " + std::to_string(*dropped) + ", ";
  }
  if (overruns > 0) {
    text += "overruns: " + std::to_string(overruns) + ", ";
  }
  return text;
}

int ExitStatus(std::optional<sim::Ending> how, std::string_view verdict, std::string* ending) {
  if (!how) {
    *ending = "fault of the image";
    return kExitInternal;
  }
  switch (*how) {
    case sim::Ending::kFatal:
      *ending = "fatal stop (interrupts masked)";
      return kExitFatal;
    case sim::Ending::kTimeLimit:
      *ending = "time limit reached";
      return kExitIncomplete;
    case sim::Ending::kIdle:
      break;
  }
  if (verdict == tools::kNoVerdict) {
    *ending = "idle without a verdict";
    return kExitIncomplete;
  }
  *ending = "final idle";
  return verdict == tools::kPositiveName ? kExitPositive : kExitNoNetwork;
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

// "rts", "dtr" or "none", as --power-key and --enable take them.
tools::ControlLine ControlLineNamed(const std::string& name) {
  return name == "rts"   ? tools::ControlLine::kRts
         : name == "dtr" ? tools::ControlLine::kDtr
                         : tools::ControlLine::kNone;
}

// --serve-pty: the stand-in, or the replay, on a pseudo-terminal in real time, until the other
// side closes it or Ctrl-C. There is no board: the terminal is the board's end of the link.
int ServeOnPty(const Options& opt) {
  sim::Scheduler scheduler;
  sim::Wiring wiring{scheduler};
  std::unique_ptr<modem::Modem> modem;
  uint32_t initial_tick = 0;  // no board to tick
  if (const int status = MakeModem(opt, scheduler, wiring, &modem, &initial_tick); status != 0) {
    return status;
  }
  tools::PtySettings settings;
  settings.end_at_close = opt.until_close;
  if (opt.time_limit_given) {
    settings.time_limit = static_cast<sim::Nanos>(opt.time_limit_s * 1e9);
  }
  tools::PtyServer server(scheduler, wiring, settings);
  std::string error;
  if (!server.Open(&error)) {
    fprintf(stderr, "lte-sim: %s\n", error.c_str());
    return tools::kExitPortFailed;
  }
  sim::TraceWriter trace(stderr);
  if (opt.trace) {
    wiring.AddObserver(&trace);
  }
  modem->Reset();
  modem->Attach();
  tools::CatchInterrupt();
  fprintf(stderr, "stand-in modem on %s\n", server.path().c_str());
  const tools::PtyServer::Ended ended = server.Serve(&error);
  wiring.RemoveObserver(&trace);
  trace.Flush();
  if (server.dropped() > 0) {
    fprintf(stderr, "lte-sim: %llu bytes of the modem's output dropped: %s was not read\n",
            static_cast<unsigned long long>(server.dropped()), server.path().c_str());
  }
  switch (ended) {
    case tools::PtyServer::Ended::kClosed:
      fprintf(stderr, "lte-sim: %s closed by the other side\n", server.path().c_str());
      return 0;
    case tools::PtyServer::Ended::kTimeLimit:
      fprintf(stderr, "lte-sim: time limit reached\n");
      return 0;
    case tools::PtyServer::Ended::kInterrupted:
      fprintf(stderr, "lte-sim: interrupted\n");
      return tools::kExitInterrupted;
    case tools::PtyServer::Ended::kFailed:
      break;
  }
  fprintf(stderr, "lte-sim: %s\n", error.c_str());
  return tools::kExitPortFailed;
}

// The register-level board for the ELF at `path`, on the bench of `board`. 0, or the exit status
// of a file that cannot be read or is no image for the chip.
int MakeImageBoard(const std::string& path, sim::Board& board,
                   const emu::ImageBoardOptions& options, std::unique_ptr<emu::ImageBoard>* out) {
  try {
    *out = std::make_unique<emu::ImageBoard>(path, board.scheduler, board.wiring, options);
  } catch (const emu::ImageError& e) {
    fprintf(stderr, "lte-sim: %s\n", e.what());
    return e.kind == emu::ImageError::Kind::kUnreadable ? kExitNoInput : kExitBadInput;
  }
  if (const std::string missing = (*out)->MissingSymbols(); !missing.empty()) {
    fprintf(stderr, "lte-sim: warning: %s\n", missing.c_str());
  }
  return 0;
}

// "stack: 376 of 1024 B, " for the summary line.
std::string StackUse(const emu::ImageBoard& image) {
  return "stack: " + std::to_string(image.StackHighWater()) + " of " +
         std::to_string(image.StackSize()) + " B, ";
}

// What a recording says it was made of.
std::string RecordedSource(const Options& opt) {
  if (!opt.port.path.empty()) {
    return "the module on " + opt.port.path;
  }
  if (opt.replay_path) {
    return "the replay " + *opt.replay_path;
  }
  return opt.scenario_path ? "the stand-in with " + *opt.scenario_path
                           : "the stand-in with its defaults";
}

// The recording's last lines and its file closed: 0, or kExitCantCreate with the message.
int FinishRecording(const Options& opt, sim::Wiring& wiring, modem::ReplayRecorder& recorder,
                    std::unique_ptr<FILE, int (*)(FILE*)>* file) {
  wiring.RemoveObserver(&recorder);
  recorder.Finish();
  int error = recorder.error();
  if (fclose(file->release()) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0) {
    return 0;
  }
  fprintf(stderr, "lte-sim: cannot write '%s': %s\n", opt.record_path.c_str(), strerror(error));
  return kExitCantCreate;
}

// A file or device option given an empty value (an unset variable in a script: --port "$PORT")
// names nothing: a usage error, never the default it would otherwise fall back to.
const CLI::Validator kNamesSomething(
    [](std::string& value) {
      return value.empty() ? std::string("the name is empty") : std::string();
    },
    "", "not empty");

int Run(int argc, char** argv) {
  Options opt;
  CLI::App app{
      "Runs the LTE connectivity test firmware on the simulated board, from power-on until it "
      "parks. Standard output carries exactly the console port's bytes.\n\nExit status: 0 "
      "positive verdict, 1 no network, 2 fatal stop, 3 time limit or no verdict, 64 usage "
      "error, 65 invalid scenario, replay or image file, 66 unreadable scenario, replay or image "
      "file, 70 internal error, 73 console, trace or output file not writable, 74 serial port or "
      "pseudo-terminal failed, 130 Ctrl-C (--port, --serve-pty).",
      "lte-sim"};
  app.set_version_flag("--version", VersionText(), "print the version and the build settings");
  app.add_flag("--trace", opt.trace,
               "write every pin change, every line of serial traffic and every power state change "
               "of the modem, stamped with device time, to standard error");
  app.add_flag("--realtime", opt.realtime,
               "pace device time to the wall clock, for watching a run or driving other tools; "
               "the output is the same as without it");
  auto* vcd_option =
      app.add_option("--vcd", opt.vcd_path,
                     "write " + VcdLines() + " to FILE as a value change dump, as the run goes")
          ->type_name("FILE")
          ->check(kNamesSomething);
  app.add_option(
         "--fail", opt.fail,
         "make vendor call CALL return HAL_ERROR: every call, or with :N only the N-th "
         "(repeatable); CALL is one of " +
             FailableList() +
             ". With --image, inject the register-level fault CALL instead: " + FaultPointList())
      ->type_name("CALL[:N]");
  auto* time_limit_option =
      app.add_option("--time-limit", opt.time_limit_s,
                     "stop the run after this much device time (default 3600); with --serve-pty, "
                     "stop serving after this much time (default: until Ctrl-C)")
          ->type_name("SECONDS")
          ->check(CLI::Range(0.001, 1e6));
  auto* scenario = app.add_option("--scenario", opt.scenario_path,
                                  "run the stand-in modem as the TOML scenario FILE says "
                                  "(scenarios/README.md); without it, its defaults")
                       ->type_name("FILE")
                       ->check(kNamesSomething);
  app.add_option("--replay", opt.replay_path,
                 "play back the captured session FILE instead of running the stand-in")
      ->type_name("FILE")
      ->check(kNamesSomething)
      ->excludes(scenario);
  auto* image = app.add_option("--image", opt.image_path,
                               "run the flashable ELF FILE instruction by instruction on "
                               "register-level models of the chip, instead of the host build")
                    ->type_name("FILE")
                    ->check(kNamesSomething);
  app.add_flag("--no-skip", opt.no_skip,
               "with --image: run every instruction of idle tick polling instead of jumping to "
               "the next event")
      ->needs(image);
  app.add_option("--dump-registers", opt.dump_path,
                 "with --image: write every modelled register to FILE when the run ends")
      ->type_name("FILE")
      ->check(kNamesSomething)
      ->needs(image);
  std::string traced_models;
  auto* trace_registers =
      app.add_option("--trace-registers", traced_models,
                     "with --image: add every access to a modelled register to the --trace "
                     "stream (implies --trace); =MODEL,... only those models' (RCC,USART1,...)")
          ->expected(0, 1)
          ->type_name("MODELS")
          ->needs(image);
  app.add_option("--record", opt.record_path,
                 "write the modem side of the run to FILE as a replay file (scenarios/README.md)")
      ->type_name("FILE");
  app.add_flag("--force", opt.force, "with --record: overwrite FILE if it exists")
      ->needs("--record");
  app.add_option("--coverage", opt.inspect.coverage_path,
                 "with --image: write the image's line and function coverage to FILE (lcov)")
      ->type_name("FILE")
      ->needs(image);

  // The port is a peer of the HAL-level board, so it excludes --image too.
  auto* port = app.add_option("--port", opt.port.path,
                              "run in real time against the modem on serial port DEVICE instead "
                              "of the stand-in (README.md: a real modem)")
                   ->type_name("DEVICE")
                   ->check(kNamesSomething)
                   ->excludes(scenario)
                   ->excludes("--replay")
                   ->excludes(image);
  app.add_option("--baud", opt.port.baud, "the serial port's rate (default 115200)")
      ->type_name("N")
      ->check(CLI::Range(50, 4000000))
      ->needs(port);
  std::string power_key = "none";
  std::string enable = "none";
  const auto add_control_line = [&app, port](const char* name, std::string& line,
                                             const std::string& pin) {
    app.add_option(name, line,
                   "drive the port's RTS or DTR from " + pin + ": asserted while the pin is high " +
                       "(default none)")
        ->type_name("rts|dtr|none")
        ->check(CLI::IsMember({"rts", "dtr", "none"}))
        ->needs(port);
  };
  add_control_line("--power-key", power_key, "PB15, the module's power key (high: pressed)");
  add_control_line("--enable", enable, "PB4, the module's enable line");
  auto* serve_pty =
      app.add_flag("--serve-pty", opt.serve_pty,
                   "serve the stand-in (or --replay) on a new pseudo-terminal in real time, for a "
                   "terminal program or lte-sim --port, until Ctrl-C (exit 130); a program "
                   "that closes the terminal leaves it serving the next")
          ->excludes(port)
          ->excludes(image)
          ->excludes("--vcd")
          ->excludes("--record")
          ->excludes("--fail");
  app.add_flag("--until-close", opt.until_close,
               "with --serve-pty: end when the other side first closes the terminal (exit 0), "
               "for scripts and tests")
      ->needs(serve_pty);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  // The range check lets NaN through (every comparison with it is false).
  if (!std::isfinite(opt.time_limit_s)) {
    fprintf(stderr, "lte-sim: --time-limit: %g is not a number of seconds\n", opt.time_limit_s);
    return kExitUsage;
  }
  if (vcd_option->count() > 0 && opt.vcd_path.empty()) {
    fprintf(stderr, "lte-sim: --vcd: the file name is empty\n");
    return kExitUsage;
  }

  if (trace_registers->count() > 0) {
    opt.inspect.trace_registers = tools::SplitModelList(traced_models);
    opt.trace = true;
  }
  opt.port.power_key = ControlLineNamed(power_key);
  opt.port.enable = ControlLineNamed(enable);
  if (opt.port.power_key != tools::ControlLine::kNone && opt.port.power_key == opt.port.enable) {
    fprintf(stderr, "lte-sim: --power-key and --enable cannot drive the same line\n");
    return kExitUsage;
  }
  opt.time_limit_given = time_limit_option->count() > 0;
  if (opt.serve_pty) {
    return ServeOnPty(opt);
  }

  std::vector<FailSpec> faults;
  emu::ImageBoardOptions image_options;
  image_options.skip_idle_polls = !opt.no_skip;
  for (const std::string& text : opt.fail) {
    FailSpec spec;
    std::string error;
    if (opt.image_path ? !ParseImageFail(text, &image_options.faults, &error)
                       : !ParseFail(text, &spec, &error)) {
      fprintf(stderr, "lte-sim: %s\n", error.c_str());
      return kExitUsage;
    }
    faults.push_back(spec);
  }

  // Before anything runs: a bad file must not cost a run. The board outlives the modem wired
  // to it.
  sim::Board board;
  std::unique_ptr<modem::Modem> peer;
  std::unique_ptr<tools::SerialPeer> port_peer;
  uint32_t initial_tick = 0;
  if (!opt.port.path.empty()) {
    std::string error;
    port_peer = tools::SerialPeer::Open(board.wiring.Modem(), opt.port, &error);
    if (!port_peer) {
      fprintf(stderr, "lte-sim: %s\n", error.c_str());
      return tools::kExitPortFailed;
    }
  } else if (const int status = MakeModem(opt, board.scheduler, board.wiring, &peer, &initial_tick);
             status != 0) {
    return status;
  }
  std::unique_ptr<emu::ImageBoard> image_board;
  if (opt.image_path) {
    if (const int status = MakeImageBoard(*opt.image_path, board, image_options, &image_board);
        status != 0) {
      return status;
    }
  }

  std::unique_ptr<FILE, int (*)(FILE*)> vcd(nullptr, fclose);
  if (!opt.vcd_path.empty()) {
    vcd.reset(fopen(opt.vcd_path.c_str(), "w"));
    if (!vcd) {
      fprintf(stderr, "lte-sim: cannot write '%s': %s\n", opt.vcd_path.c_str(), strerror(errno));
      return kExitCantCreate;
    }
  }

  // Opened before the run, so that a dump that cannot be written does not cost one.
  std::ofstream dump;
  if (image_board && !opt.dump_path.empty()) {
    dump.open(opt.dump_path);
    if (!dump) {
      fprintf(stderr, "lte-sim: cannot write '%s': %s\n", opt.dump_path.c_str(), strerror(errno));
      return kExitCantCreate;
    }
  }

  sim::TraceWriter trace(stderr);
  if (opt.trace) {
    board.wiring.AddObserver(&trace);
  }
  std::unique_ptr<tools::Inspection> inspection;
  if (image_board) {
    if (const int status =
            tools::Inspection::Open(opt.inspect, *image_board, trace, board.wiring, &inspection);
        status != 0) {
      return status;
    }
  }
  std::unique_ptr<FILE, int (*)(FILE*)> record(nullptr, fclose);
  if (!opt.record_path.empty()) {
    std::string error;
    record.reset(tools::OpenRecording(opt.record_path, opt.force, &error));
    if (!record) {
      fprintf(stderr, "lte-sim: %s\n", error.c_str());
      return kExitCantCreate;
    }
  }

  // The summary's figures are found as the console's bytes pass; the terminal keeps a tail only.
  tools::ConsoleSink console(stdout);
  board.terminal.SetSink([&console](uint8_t byte) { console.Put(byte); });
  board.terminal.KeepTail(kConsoleTail);
  board.Reset();
  // Only the console's text and the counts are kept: a run's memory does not grow with its
  // traffic, and the VCD file is written as the run goes.
  board.set_recording(false);
  std::optional<sim::VcdWriter> vcd_writer;
  int vcd_error = 0;
  // A console that cannot be written stops the run as a VCD file does (below): its transcript is
  // what the run is for.
  console.OnFailure([&](int error) {
    fprintf(stderr, "lte-sim: cannot write the console (standard output): %s\n", strerror(error));
    if (!image_board) {
      board.scheduler.SetTimeLimit(board.scheduler.Now());
    }
  });
  if (vcd) {
    vcd_writer.emplace(vcd.get(), &board.wiring, &board.scheduler);
    // A write that fails stops a run of the host build at once: what follows could not be kept
    // anyway. The image's run cannot be ended from inside the emulator's hooks; it goes on to its
    // end and is then reported the same way.
    vcd_writer->SetErrorHandler([&](int error) {
      vcd_error = error;
      fprintf(stderr, "lte-sim: cannot write '%s': %s\n", opt.vcd_path.c_str(), strerror(error));
      if (!image_board) {
        board.scheduler.SetTimeLimit(board.scheduler.Now());
      }
    });
    board.wiring.AddObserver(&*vcd_writer);
  }
  std::optional<modem::ReplayRecorder> recorder;
  if (record) {
    recorder.emplace(record.get(), RecordedSource(opt));
    board.wiring.AddObserver(&*recorder);
  }
  // The counter's value at power-on, e.g. just short of its wrap.
  if (image_board) {
    image_board->Reset();
    image_board->SetTick(initial_tick);
  } else {
    board.mcu.SetTick(initial_tick);
  }
  if (initial_tick != 0) {
    board.wiring.Note("tick at power-on: " + std::to_string(initial_tick));
  }
  if (peer) {
    peer->Reset();
    peer->Attach();
  } else {
    port_peer->Attach();
  }
  const auto time_limit = static_cast<sim::Nanos>(opt.time_limit_s * 1e9);
  if (vcd_error == 0) {
    board.scheduler.SetTimeLimit(time_limit);
  }
  for (const FailSpec& f : faults) {
    board.mcu.Fail(f.call, f.nth);
  }

  // A signal ends the run where it stands, with its summary (ending_signals.h).
  tools::CatchEndingSignals();
  // The image's core is stopped between its slices: the scheduler must never end its run.
  if (image_board) {
    image_board->StopWhen([] { return tools::EndingSignal().load() != 0; });
  } else {
    board.scheduler.SetStopRequest(&tools::EndingSignal());
  }
  Pacer pacer;
  if (port_peer) {
    tools::CatchInterrupt();
    board.scheduler.SetPacer([&port_peer](sim::Nanos t) { port_peer->Pace(t); });
  } else if (opt.realtime) {
    board.scheduler.SetPacer([&pacer](sim::Nanos t) { pacer(t); });
  }
  const auto wall_start = std::chrono::steady_clock::now();
  pacer.Start();
  if (port_peer) {
    port_peer->StartClock();
  }
  std::optional<sim::Ending> how;
  std::optional<emu::Fault> fault;
  std::optional<tools::RunStopped> stopped;
  try {
    if (vcd_error != 0) {
      how = sim::Ending::kTimeLimit;
    } else if (image_board) {
      const emu::RunResult result = image_board->Run(time_limit);
      how = emu::BenchEnding(result);
      fault = result.fault;
    } else {
      how = sim::RunFirmware();
    }
  } catch (const tools::RunStopped& stop) {
    stopped = stop;
  }
  board.scheduler.SetPacer(nullptr);
  if (image_board) {
    image_board->FlushLosses();
  } else {
    board.link_losses.Flush();
  }
  if (opt.trace) {
    board.wiring.RemoveObserver(&trace);
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
  // An output that could not be written ends the run with 73, its summary still printed.
  std::string not_written;
  if (!console.Flush()) {
    not_written = "console not writable";
  }
  const int inspection_status = inspection ? inspection->Finish() : 0;
  const int record_status = recorder ? FinishRecording(opt, board.wiring, *recorder, &record) : 0;
  trace.Flush();
  if (stopped && !stopped->message.empty()) {
    fprintf(stderr, "lte-sim: %s\n", stopped->message.c_str());
  }
  if (port_peer && port_peer->dropped() > 0) {
    fprintf(stderr, "lte-sim: %s: %llu bytes dropped, faster than the line carries\n",
            tools::PortName(opt.port.path).c_str(),
            static_cast<unsigned long long>(port_peer->dropped()));
  }

  if (vcd_writer) {
    board.wiring.RemoveObserver(&*vcd_writer);
    vcd_writer->Finish(board.scheduler.Now());
    if (fclose(vcd.release()) != 0 && vcd_error == 0) {
      vcd_error = errno;
      fprintf(stderr, "lte-sim: cannot write '%s': %s\n", opt.vcd_path.c_str(), strerror(errno));
    }
    if (vcd_error != 0) {
      not_written = "VCD file not writable";
    }
  }

  if (dump.is_open()) {
    image_board->DumpRegisters(dump);
    dump.close();
    if (!dump) {
      fprintf(stderr, "lte-sim: cannot write '%s': %s\n", opt.dump_path.c_str(),
              strerror(errno != 0 ? errno : EIO));
      not_written = "register dump not writable";
    }
  }
  if (fault) {
    fprintf(stderr, "lte-sim: %s\n", fault->message.c_str());
  }
  if (inspection_status != 0) {
    return inspection_status;
  }
  if (record_status != 0) {
    return record_status;
  }

  std::string ending;
  const std::string_view verdict = console.Verdict();
  int status = ExitStatus(how, verdict, &ending);
  if (stopped) {
    status = stopped->status;
    ending = stopped->ending;
  }
  if (const int signal = tools::EndingSignal().load(); signal != 0 && !stopped) {
    status = 128 + signal;
    ending = "ended by " + tools::SignalName(signal);
  }
  if (fflush(stderr) != 0 || ferror(stderr) != 0) {
    not_written = "trace not writable";  // said to nobody, but a CI job sees the status
  }
  if (!not_written.empty()) {
    status = kExitCantCreate;
    ending = not_written;
  }
  fprintf(stderr,
          "lte-sim: device time %.6f s, wall time %.6f s, verdict: %.*s, attempts: %zu, %s%sended: "
          "%s (exit %d)\n",
          static_cast<double>(board.scheduler.Now()) / 1e9, wall.count(),
          static_cast<int>(verdict.size()), verdict.data(), console.Attempts(),
          (image_board ? StackUse(*image_board) : std::string()).c_str(),
          Losses(board, image_board.get()).c_str(), ending.c_str(), status);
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
