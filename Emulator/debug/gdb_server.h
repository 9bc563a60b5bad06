// A GDB server for the image: GDB's remote serial protocol over an RspConnection, driving the core
// through its halts (halt.h). The image waits at its reset entry, device time 0, until the
// debugger continues it; time stands still while it is halted; reads of peripheral registers
// show their values without the side effects of a read; the run continued to its end is the run
// without the debugger.
//
// All-stop, one thread. Packets: qSupported, qXfer features and memory-map, ?, g/G, p/P, m/M/X,
// c/s, vCont (c, s and r), bs/bc (backwards, gdb_server_reverse.cpp), Z0-Z4/z0-z4, the interrupt
// byte, qRcmd (monitor), D, k, and the stop replies that give the reason. monitor: time,
// registers [PERIPHERAL], reset, break time T, break LINE (what the trace prints, bench_watch.h),
// breaks, delete N, help.
#ifndef EMU_DEBUG_GDB_SERVER_H
#define EMU_DEBUG_GDB_SERVER_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Emulator/cpu/cortex_m33.h"
#include "Emulator/debug/bench_watch.h"
#include "Emulator/debug/rsp_connection.h"
#include "Emulator/debug/rsp_packet.h"

namespace emu::debug {

class GdbServer {
 public:
  // How the served run ended.
  struct Outcome {
    enum class How {
      kEnded,   // the image parked, faulted or reached the limit: `result`
      kKilled,  // the debugger killed it
      kLost,    // the debugger went away mid-session
    };
    How how;
    RunResult result;
    std::string message;  // with kLost
  };

  GdbServer(std::unique_ptr<RspConnection> connection, CortexM33& core);
  ~GdbServer();
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;
  // The bench's lines, for the monitor breaks on what its trace prints; without them only
  // `monitor break time` is available.
  void WatchBench(sim::Wiring& wiring);
  // A power-on reset of the whole bench, for monitor reset; without it the command is refused.
  void SetReset(std::function<void()> reset) { reset_ = std::move(reset); }
  // Mutes what watches the bench (the console, trace, VCD, recording), for going backwards;
  // without it and the reset, reverse execution is refused.
  void SetMute(std::function<void(bool)> mute) { mute_ = std::move(mute); }

  // Waits for the debugger, then serves it until the run is over; after a detach the run goes on
  // to its end on its own.
  Outcome Run(Nanos limit);
  // Tells the debugger the run is over with lte-sim's exit status, and closes the connection.
  void ReportExit(int status);

 private:
  enum class Resume { kNone, kContinue, kStep, kRange, kDetach, kKill };
  struct Breakpoint {
    uint32_t address;
    bool hardware;
  };
  // monitor break: a device time, or (with `pattern`) a line of the bench's trace.
  struct BenchBreak {
    int number;
    Nanos time;
    std::optional<BenchPattern> pattern;
  };

  // One packet while halted: what to do next.
  Resume Handle(const std::string& packet);
  void Reply(std::string_view payload);
  void Output(std::string_view text);       // console output of a monitor command
  std::optional<std::string> NextPacket();  // nullopt: the client went away
  bool PollInterrupt();
  std::string StopReply(const Halt& halt) const;

  std::string ReadRegisters() const;
  bool WriteRegisters(std::string_view hex);
  std::optional<std::string> ReadRegister(std::size_t n) const;
  bool WriteRegister(std::size_t n, std::string_view hex);
  std::string ReadMemory(uint32_t address, uint32_t length) const;
  bool WriteMemory(uint32_t address, const std::string& bytes);
  std::string Xfer(std::string_view annex_and_range, const std::string& document) const;
  std::string Breakpoints(std::string_view packet, bool set);
  std::string Monitor(const std::string& command);
  Resume ParseVCont(std::string_view actions);
  std::string BenchBreakCommand(const std::string& word, const std::string& argument);
  void ArmBenchBreaks();
  void ReportBenchBreak();
  void ReportLineBreak();
  std::string LineBreakCommand(const std::string& argument);
  void Detach();

  // ----- going backwards (a re-run from power-on to a count; see gdb_server_reverse.cpp)
  bool CanReverse() const { return reset_ && mute_; }
  // bs and bc: the stop reply.
  std::string ReverseStep();
  std::string ReverseContinue();
  // Re-runs from power-on to `count`, muted; the last breakpoint or watchpoint hit before
  // `count` into `hit` when asked.
  struct Hit {
    uint64_t count;
    Halt halt;
  };
  bool ReplayTo(uint64_t count, std::optional<Hit>* hit);
  RunResult RunToPosition(uint64_t count);
  // A forward run from a position the run already passed: muted up to the furthest position,
  // halting at the logged halts on the way.
  RunResult RunAgain(Resume resume, Nanos limit);
  RunResult RunOnce(Resume resume, Nanos limit);
  void NoteHalt(const RunResult& result, uint64_t from, Resume resume);
  void SetMuted(bool muted);
  bool UserBreakpointAtPc() const;
  void ForgetHistory();  // monitor reset: a new run from power-on

  std::unique_ptr<RspConnection> connection_;
  CortexM33& core_;
  std::function<void()> reset_;
  std::function<void(bool)> mute_;
  bool muted_ = false;
  Nanos limit_ = 0;
  uint64_t furthest_ = 0;  // the furthest position reached: what is watched up to it is written
  std::set<uint64_t> progress_halts_;     // counts of breakpoint and watchpoint halts
  std::map<uint64_t, uint32_t> seen_pc_;  // where the debugger stood at a count
  bool muted_replay_ = false;             // inside ReplayTo: halts are no progress
  std::map<uint64_t, uint64_t> steps_;    // step ends to their starts: reverse-stepi undoes one
  RspReader reader_;
  bool acks_ = true;
  bool attached_ = false;
  bool lost_ = false;
  bool interrupted_ = false;
  std::vector<Breakpoint> breakpoints_;
  std::vector<BenchBreak> bench_breaks_;
  int next_bench_break_ = 1;
  BenchWatch watch_{[this] { core_.RequestHalt(Halt{Halt::Why::kBench}); }};
  sim::Wiring* watched_ = nullptr;
  uint32_t range_begin_ = 0;
  uint32_t range_end_ = 0;
};

}  // namespace emu::debug

#endif  // EMU_DEBUG_GDB_SERVER_H
