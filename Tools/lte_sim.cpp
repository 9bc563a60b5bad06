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

#include "Emulator/debug/rsp_connection.h"
#include "Emulator/image_board_options.h"
#include "Emulator/wba52/fail_points.h"
#include "Engine/bench.h"
#include "Engine/board.h"
#include "Engine/peer.h"
#include "Engine/trace_vcd.h"
#include "Modem/file_error.h"
#include "Modem/replay.h"
#include "Modem/replay_recorder.h"
#include "Modem/scenario_loader.h"
#include "Modem/stand_in.h"
#include "Platform/Sim/board.h"
#include "Platform/Sim/failable.h"
#include "Tools/cli_checks.h"
#include "Tools/console_sink.h"
#include "Tools/ending_signals.h"
#include "Tools/exit_status.h"
#include "Tools/fail_option.h"
#include "Tools/image_module.h"
#include "Tools/observer_options.h"
#include "Tools/pacer.h"
#include "Tools/progress.h"
#include "Tools/pty_server.h"
#include "Tools/recording_file.h"
#include "Tools/run_report.h"
#include "Tools/serial_peer.h"
#include "Tools/vcd_output.h"
#include "eg91_conf.h"

namespace {

// What the terminal keeps of the console: a tail, for nothing but a look in a debugger.
constexpr size_t kConsoleTail = 4096;

using tools::ExitStatus;
using tools::FailableList;
using tools::FailPointList;
using tools::FailSpec;
using tools::kExitBadInput;
using tools::kExitCantCreate;
using tools::kExitInternal;
using tools::kExitNoInput;
using tools::kExitUsage;
using tools::Losses;
using tools::Pacer;
using tools::ParseFail;
using tools::ParseFailPoint;
using tools::VcdOutput;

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
  tools::ObserverOptions observe;
  std::string record_path;
  bool force = false;
  std::string gdb;  // with --gdb: where the debugger's server listens
};

// What --fail and the board's own options ask of the board, as checked before anything is made.
struct BoardPlan {
  std::vector<FailSpec> calls;           // the HAL-level board's vendor calls
  emu::ImageBoardOptions image_options;  // the image's board
};

bool ParseHalFail(const std::string& text, BoardPlan* plan, std::string* error) {
  FailSpec spec;
  if (!ParseFail(text, &spec, error)) {
    return false;
  }
  plan->calls.push_back(spec);
  return true;
}

bool ParseImageFail(const std::string& text, BoardPlan* plan, std::string* error) {
  return ParseFailPoint(text, &plan->image_options.failures, error);
}

// ----- the boards

// 0, or the exit status of an error already reported.
using BoardMaker = int (*)(const Options& opt, const BoardPlan& plan, sim::Bench& bench,
                           std::unique_ptr<sim::Board>* out);

struct BoardKind {
  // Takes one --fail value into `plan`; false with `error` set when this board has no such fault.
  bool (*parse_fail)(const std::string& text, BoardPlan* plan, std::string* error);
  BoardMaker make;
};

int MakeHalBoard(const Options&, const BoardPlan& plan, sim::Bench& bench,
                 std::unique_ptr<sim::Board>* out) {
  auto board = std::make_unique<sim::HalBoard>(bench);
  // Only the console's text and the counts are kept: a run's memory does not grow with its
  // traffic.
  board->set_recording(false);
  for (const FailSpec& f : plan.calls) {
    board->FailAtPowerOn(f.call, f.nth);
  }
  *out = std::move(board);
  return 0;
}

int MakeImageBoard(const Options& opt, const BoardPlan& plan, sim::Bench& bench,
                   std::unique_ptr<sim::Board>* out) {
  std::string error;
  const tools::ImageRunMaker make = tools::LoadImageModule(&error);
  if (make == nullptr) {
    fprintf(stderr, "lte-sim: %s\n", error.c_str());
    return kExitInternal;
  }
  const tools::ImageRequest request{*opt.image_path, plan.image_options, opt.observe, opt.gdb};
  return make(&request, &bench, out);
}

constexpr BoardKind kHalBoard{ParseHalFail, MakeHalBoard};
constexpr BoardKind kImageBoard{ParseImageFail, MakeImageBoard};

// ----- the peers

// The peer at the far end of the modem's lines, and the board's tick at power-on, which a
// scenario may set. 0, or the exit status of an error already reported.
using PeerMaker = int (*)(const Options& opt, sim::Bench& bench, std::unique_ptr<sim::Peer>* out,
                          uint32_t* initial_tick);

// The stand-in, as a scenario file (or nothing) says, or the replay of a captured session.
int MakeModemPeer(const Options& opt, sim::Bench& bench, std::unique_ptr<sim::Peer>* out,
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
    *out = std::make_unique<modem::ReplayModem>(bench.scheduler, bench.wiring.Modem(),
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
      std::make_unique<modem::StandIn>(bench.scheduler, bench.wiring.Modem(), std::move(scenario));
  return 0;
}

// The serial port of --port.
int MakePortPeer(const Options& opt, sim::Bench& bench, std::unique_ptr<sim::Peer>* out,
                 uint32_t* initial_tick) {
  *initial_tick = 0;
  std::string error;
  *out = tools::SerialPeer::Open(bench.wiring.Modem(), opt.port, &error);
  if (!*out) {
    fprintf(stderr, "lte-sim: %s\n", error.c_str());
    return tools::kExitPortFailed;
  }
  return 0;
}

// ----- the report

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

// ----- the modes

struct Mode;
using ModeRunner = int (*)(const Options& opt, const Mode& mode);

// How a run is put together: the board that runs the firmware (none: the peer alone), the peer at
// the far end of the modem's lines, and how the two are run.
struct Mode {
  bool (*chosen)(const Options& opt);
  const BoardKind* board;
  PeerMaker make_peer;
  ModeRunner run;
};

// --serve-pty: the peer on a pseudo-terminal in real time, until the other side closes it or
// Ctrl-C. There is no board: the terminal is the board's end of the link.
int ServeOnPty(const Options& opt, const Mode& mode) {
  sim::Bench bench;
  bench.set_recording(false);  // a session may go on for days
  std::unique_ptr<sim::Peer> peer;
  uint32_t initial_tick = 0;  // no board to tick
  if (const int status = mode.make_peer(opt, bench, &peer, &initial_tick); status != 0) {
    return status;
  }
  tools::PtySettings settings;
  settings.end_at_close = opt.until_close;
  if (opt.time_limit_given) {
    settings.time_limit = static_cast<sim::Nanos>(opt.time_limit_s * 1e9);
  }
  tools::PtyServer server(bench.scheduler, bench.wiring, settings);
  std::string error;
  if (!server.Open(&error)) {
    fprintf(stderr, "lte-sim: %s\n", error.c_str());
    return tools::kExitPortFailed;
  }
  sim::TraceWriter trace(stderr, bench.wiring);
  if (opt.trace) {
    bench.wiring.AddObserver(&trace);
    // A person watches the session: what has happened is written as soon as it is whole.
    bench.scheduler.SetPacer([&trace](sim::Nanos t) { trace.CatchUp(t); });
  }
  peer->Reset();
  peer->Attach();
  tools::CatchInterrupt();
  fprintf(stderr, "stand-in modem on %s\n", server.path().c_str());
  const tools::PtyServer::Ended ended = server.Serve(&error);
  bench.wiring.RemoveObserver(&trace);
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

// One run of a board and a peer on a bench: what is plugged in, and what came of it. Members are
// destroyed in reverse: the bench outlives what is plugged into it.
struct BenchRun {
  sim::Bench bench;
  std::unique_ptr<sim::Peer> peer;
  std::unique_ptr<sim::Board> board;
  uint32_t initial_tick = 0;  // the board's millisecond counter at power-on
  std::optional<VcdOutput> vcd;
  std::unique_ptr<FILE, int (*)(FILE*)> record_file{nullptr, fclose};  // --record
  std::optional<modem::ReplayRecorder> recorder;
  sim::TraceWriter trace{stderr, bench.wiring};
  std::optional<sim::RunEnd> end;            // unless the run was stopped
  std::optional<tools::RunStopped> stopped;  // by the peer or Ctrl-C
  tools::ConsoleSink console{stdout};
  std::chrono::duration<double> wall{};
};

// Checks the options of the board, and makes the peer, the board and the output files, before
// anything runs: a bad file must not cost a run. 0, or the exit status of an error reported.
int Build(const Options& opt, const Mode& mode, BenchRun& run) {
  BoardPlan plan;
  plan.image_options.skip_idle_polls = !opt.no_skip;
  plan.image_options.dump_path = opt.dump_path;
  for (const std::string& text : opt.fail) {
    std::string error;
    if (!mode.board->parse_fail(text, &plan, &error)) {
      fprintf(stderr, "lte-sim: %s\n", error.c_str());
      return kExitUsage;
    }
  }
  if (const int status = mode.make_peer(opt, run.bench, &run.peer, &run.initial_tick);
      status != 0) {
    return status;
  }
  if (const int status = mode.board->make(opt, plan, run.bench, &run.board); status != 0) {
    return status;
  }
  if (!opt.vcd_path.empty() && !run.vcd.emplace().Open(opt.vcd_path)) {
    return kExitCantCreate;
  }
  return 0;
}

// Powers the bench, the board and the peer on, and runs the board to its end, the time limit, or
// the peer's stop. 0, or the exit status of an error reported before the run.
int Go(const Options& opt, BenchRun& run) {
  sim::Bench& bench = run.bench;
  if (opt.trace) {
    bench.wiring.AddObserver(&run.trace);
  }
  if (const int status = run.board->StartOutputs(run.trace); status != 0) {
    return status;
  }
  // Made once the board's own options are checked, so a usage error leaves no empty recording.
  if (!opt.record_path.empty()) {
    std::string error;
    run.record_file.reset(tools::OpenRecording(opt.record_path, opt.force, &error));
    if (!run.record_file) {
      fprintf(stderr, "lte-sim: %s\n", error.c_str());
      return kExitCantCreate;
    }
  }
  // The summary's figures are found as the console's bytes pass; the terminal keeps a tail only.
  bench.terminal.SetSink([&run](uint8_t byte) { run.console.Put(byte); });
  bench.terminal.KeepTail(kConsoleTail);
  // A console that cannot be written stops the run as a VCD file does: its transcript is what the
  // run is for.
  run.console.OnFailure([&run](int error) {
    fprintf(stderr, "lte-sim: cannot write the console (standard output): %s\n", strerror(error));
    run.board->Stop();
  });
  bench.Reset();
  // Only the console's text and the counts are kept: a run's memory does not grow with its
  // traffic, and the VCD file is written as the run goes.
  bench.set_recording(false);
  if (run.vcd) {
    run.vcd->Start(bench, *run.board);
  }
  if (run.record_file) {
    run.recorder.emplace(run.record_file.get(), RecordedSource(opt));
    bench.wiring.AddObserver(&*run.recorder);
  }
  // The counter's value at power-on, e.g. just short of its wrap.
  run.board->PowerOn(run.initial_tick);
  if (run.initial_tick != 0) {
    bench.wiring.Note("tick at power-on: " + std::to_string(run.initial_tick));
  }
  sim::Peer& peer = *run.peer;
  peer.Reset();
  peer.Attach();
  // monitor reset: the bench, the board and the peer powered on again at device time 0. What the
  // console, the trace and the VCD already have stays; the run goes on from there.
  run.board->SetBenchReset([&bench, &run, &peer] {
    bench.Reset();
    bench.set_recording(false);  // as at the start: the run keeps counts, not the traffic
    run.board->PowerOn(run.initial_tick);
    peer.Reset();
    peer.Attach();
  });

  // A signal ends the run where it stands, with its summary (ending_signals.h).
  tools::CatchEndingSignals();
  bench.scheduler.SetStopRequest(&tools::EndingSignal());
  Pacer pacer;
  std::optional<tools::Progress> progress;
  if (!opt.trace && tools::Progress::Wanted(stderr)) {
    progress.emplace(stderr);  // the trace, when there is one, is the run's sign of life
  }
  const bool paced = peer.Paces() || opt.realtime;
  // Only runs that are watched as they go have a pacer: a run's speed owes nothing to it.
  if (paced || progress) {
    bench.scheduler.SetPacer([&](sim::Nanos t) {
      if (peer.Paces()) {
        peer.Pace(t);
      } else if (opt.realtime) {
        pacer(t);
      }
      if (paced && opt.trace) {
        run.trace.CatchUp(t);
      }
      if (progress) {
        (*progress)(t);
      }
    });
  }
  const auto wall_start = std::chrono::steady_clock::now();
  pacer.Start();
  peer.Start();
  try {
    if (run.vcd && run.vcd->error() != 0) {
      run.end = sim::RunEnd{sim::Ending::kTimeLimit, {}};
    } else {
      run.end = run.board->Run(static_cast<sim::Nanos>(opt.time_limit_s * 1e9));
    }
  } catch (const tools::RunStopped& stop) {
    run.stopped = stop;
  }
  bench.scheduler.SetPacer(nullptr);
  if (progress) {
    progress->Finish();
  }
  if (opt.trace) {
    bench.wiring.RemoveObserver(&run.trace);
  }
  run.wall = std::chrono::steady_clock::now() - wall_start;
  return 0;
}

// Finishes the outputs, reports what went wrong and the summary line; the exit status.
int Report(const Options& opt, BenchRun& run) {
  // An output that cannot be written makes the status 73, the summary still printed.
  std::string not_written;
  if (!run.console.Flush()) {
    not_written = "console not writable";
  }
  const int outputs_status = run.board->FinishOutputs();
  const int record_status =
      run.recorder ? FinishRecording(opt, run.bench.wiring, *run.recorder, &run.record_file) : 0;
  run.trace.Flush();
  if (run.stopped && !run.stopped->message.empty()) {
    fprintf(stderr, "lte-sim: %s\n", run.stopped->message.c_str());
  }
  if (const std::string note = run.peer->EndNote(); !note.empty()) {
    fprintf(stderr, "lte-sim: %s\n", note.c_str());
  }
  if (run.vcd && !run.vcd->Finish(run.bench)) {
    not_written = "VCD file not writable";
  }
  if (std::string error; !run.board->WriteFiles(&error)) {
    fprintf(stderr, "lte-sim: %s\n", error.c_str());
    not_written = "register dump not writable";
  }
  if (run.end && !run.end->fault.empty()) {
    fprintf(stderr, "lte-sim: %s\n", run.end->fault.c_str());
  }
  if (outputs_status != 0) {
    return outputs_status;
  }
  if (record_status != 0) {
    return record_status;
  }

  std::string ending;
  const std::string_view verdict = run.console.Verdict();
  int status = ExitStatus(run.end ? run.end->ending : std::nullopt, verdict, &ending);
  if (run.stopped) {
    status = run.stopped->status;
    ending = run.stopped->ending;
  }
  for (const std::string& warning : run.board->Warnings()) {
    fprintf(stderr, "lte-sim: %s\n", warning.c_str());
  }
  if (const int signal = tools::EndingSignal().load(); signal != 0 && !run.stopped) {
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
          static_cast<double>(run.bench.scheduler.Now()) / 1e9, run.wall.count(),
          static_cast<int>(verdict.size()), verdict.data(), run.console.Attempts(),
          run.board->SummaryExtras().c_str(), Losses(run.board->Losses()).c_str(), ending.c_str(),
          status);
  return status;
}

// A board and a peer on a bench, from power-on until the firmware parks, then the report.
int RunOnBench(const Options& opt, const Mode& mode) {
  BenchRun run;
  if (const int status = Build(opt, mode, run); status != 0) {
    return status;
  }
  if (const int status = Go(opt, run); status != 0) {
    return status;
  }
  const int status = Report(opt, run);
  run.board->ReportExit(status);
  return status;
}

bool ServesPty(const Options& opt) { return opt.serve_pty; }
bool UsesPort(const Options& opt) { return !opt.port.path.empty(); }
bool UsesImage(const Options& opt) { return opt.image_path.has_value(); }
bool Always(const Options&) { return true; }

// The first row whose condition holds is the run; the options exclude each other so that at most
// one of the others does.
constexpr Mode kModes[] = {
    // chosen    board         peer           run
    {ServesPty, nullptr, MakeModemPeer, ServeOnPty},
    {UsesPort, &kHalBoard, MakePortPeer, RunOnBench},
    {UsesImage, &kImageBoard, MakeModemPeer, RunOnBench},
    {Always, &kHalBoard, MakeModemPeer, RunOnBench},
};

const Mode& ChosenMode(const Options& opt) {
  return *std::find_if(std::begin(kModes), std::end(kModes),
                       [&opt](const Mode& m) { return m.chosen(opt); });
}

// ----- the command line

// A file or device option given an empty value (an unset variable in a script: --port "$PORT")
// names nothing: a usage error, never the default it would otherwise fall back to.
const CLI::Validator kNamesSomething(
    [](std::string& value) {
      return value.empty() ? std::string("the name is empty") : std::string();
    },
    "", "not empty");

// Option values that are read into `Options` once the whole command line has been parsed.
struct RawOptions {
  std::string power_key = "none";
  std::string enable = "none";
  std::string traced_models;
};

// Sets `app` up to fill `opt`, and `raw` with what needs a look after parsing.
void AddOptions(CLI::App& app, Options& opt, RawOptions& raw) {
  app.set_version_flag("--version", VersionText(), "print the version and the build settings");
  app.add_flag("--trace", opt.trace,
               "write every pin change, every line of serial traffic and every power state change "
               "of the modem, stamped with device time, to standard error");
  app.add_flag("--realtime", opt.realtime,
               "pace device time to the wall clock, for watching a run or driving other tools; "
               "the output is the same as without it");
  app.add_option("--vcd", opt.vcd_path,
                 "write " + VcdLines() + " to FILE as a value change dump, as the run goes")
      ->type_name("FILE")
      ->check(kNamesSomething)
      ->check(tools::NotStandardOutput());
  app.add_option(
         "--fail", opt.fail,
         "make vendor call CALL return HAL_ERROR: every call, or with :N only the N-th "
         "(repeatable); CALL is one of " +
             FailableList() +
             ". With --image, inject the register-level fault CALL instead: " + FailPointList())
      ->type_name("CALL[:N]");
  app.add_option("--time-limit", opt.time_limit_s,
                 "stop the run after this much device time (default 3600); with --serve-pty, "
                 "stop serving after this much time (default: until Ctrl-C)")
      ->type_name("SECONDS")
      ->check(tools::IsNumber())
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
               "with --image: run every instruction of idle tick polling and of waits on a "
               "status register instead of jumping over them")
      ->needs(image);
  app.add_option("--dump-registers", opt.dump_path,
                 "with --image: write every modelled register to FILE when the run ends")
      ->type_name("FILE")
      ->check(kNamesSomething)
      ->check(tools::NotStandardOutput())
      ->needs(image);
  app.add_option("--trace-registers", raw.traced_models,
                 "with --image: add every access to a modelled register to the --trace "
                 "stream (implies --trace); =MODEL,... only those models' (RCC,USART1,...)")
      ->expected(0, 1)
      ->type_name("MODELS")
      ->needs(image);
  app.add_option("--record", opt.record_path,
                 "write the modem side of the run to FILE as a replay file (scenarios/README.md)")
      ->type_name("FILE")
      ->check(tools::NotStandardOutput());
  app.add_flag("--force", opt.force, "with --record: overwrite FILE if it exists")
      ->needs("--record");
  app.add_option("--coverage", opt.observe.coverage_path,
                 "with --image: write the image's line and function coverage to FILE (lcov)")
      ->type_name("FILE")
      ->check(tools::NotStandardOutput())
      ->needs(image);
  auto* gdb = app.add_option("--gdb", opt.gdb,
                             "with --image: serve GDB's remote protocol on 127.0.0.1:PORT (or the "
                             "Unix socket PATH), halted at the reset entry until it continues "
                             "(README.md: Debugging the image)")
                  ->type_name("PORT|unix:PATH")
                  ->needs(image)
                  ->excludes("--realtime");

  // The port is a peer of the HAL-level board, so it excludes --image too.
  auto* port = app.add_option("--port", opt.port.path,
                              "run in real time against the modem on serial port DEVICE instead "
                              "of the stand-in (README.md: a real modem)")
                   ->type_name("DEVICE")
                   ->check(kNamesSomething)
                   ->excludes(scenario)
                   ->excludes("--replay")
                   ->excludes(image)
                   ->excludes(gdb);
  app.add_option("--baud", opt.port.baud, "the serial port's rate (default 115200)")
      ->type_name("N")
      ->check(CLI::Range(50, 4000000))
      ->needs(port);
  const auto add_control_line = [&app, port](const char* name, std::string& line,
                                             const std::string& pin) {
    app.add_option(name, line,
                   "drive the port's RTS or DTR from " + pin + ": asserted while the pin is high " +
                       "(default none)")
        ->type_name("rts|dtr|none")
        ->check(CLI::IsMember({"rts", "dtr", "none"}))
        ->needs(port);
  };
  add_control_line("--power-key", raw.power_key, "PB15, the module's power key (high: pressed)");
  add_control_line("--enable", raw.enable, "PB4, the module's enable line");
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
}

// The command line into `opt`; nullopt to run, else the exit status (--help, --version, a usage
// error, each already reported).
std::optional<int> ParseCommandLine(int argc, char** argv, Options& opt) {
  CLI::App app{
      "Runs the LTE connectivity test firmware on the simulated board, from power-on until it "
      "parks. Standard output carries exactly the console port's bytes.\n\nExit status: 0 "
      "positive verdict, 1 no network, 2 fatal stop, 3 time limit or no verdict, 64 usage "
      "error, 65 invalid scenario, replay or image file, 66 unreadable scenario, replay or image "
      "file, 70 internal error, 73 console, trace or output file not writable, 74 serial port, "
      "pseudo-terminal or debugger connection failed, 130 Ctrl-C (--port, --serve-pty) or killed "
      "from the debugger (--gdb).",
      "lte-sim"};
  RawOptions raw;
  AddOptions(app, opt, raw);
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
  if (std::string error; app.get_option("--gdb")->count() > 0 &&
                         !emu::debug::RspConnection::ValidAddress(opt.gdb, &error)) {
    fprintf(stderr, "lte-sim: %s\n", error.c_str());
    return kExitUsage;
  }
  if (app.get_option("--vcd")->count() > 0 && opt.vcd_path.empty()) {
    fprintf(stderr, "lte-sim: --vcd: the file name is empty\n");
    return kExitUsage;
  }

  if (app.get_option("--trace-registers")->count() > 0) {
    opt.observe.trace_registers = tools::SplitModelList(raw.traced_models);
    opt.trace = true;
  }
  opt.port.power_key = ControlLineNamed(raw.power_key);
  opt.port.enable = ControlLineNamed(raw.enable);
  if (opt.port.power_key != tools::ControlLine::kNone && opt.port.power_key == opt.port.enable) {
    fprintf(stderr, "lte-sim: --power-key and --enable cannot drive the same line\n");
    return kExitUsage;
  }
  opt.time_limit_given = app.get_option("--time-limit")->count() > 0;
  return std::nullopt;
}

int Run(int argc, char** argv) {
  Options opt;
  if (const std::optional<int> status = ParseCommandLine(argc, argv, opt)) {
    return *status;
  }
  const Mode& mode = ChosenMode(opt);
  return mode.run(opt, mode);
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
