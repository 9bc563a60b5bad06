// Going backwards by determinism: a position is the instruction count, and going back re-runs the
// whole bench from power-on to the count, with what watches the bench muted so that nothing is
// written twice. The debugger's breakpoint and watchpoint halts were progress for the idle-poll
// rule when the run first passed there, so every re-run halts at the same counts and notes the
// same progress: the instruction counts stay those of the first pass.
#include <algorithm>

#include "Emulator/debug/gdb_server.h"

namespace emu::debug {

namespace {

constexpr const char* kAtPowerOn = "T05replaylog:begin;";

}  // namespace

void GdbServer::SetMuted(bool muted) {
  if (muted != muted_ && mute_) {
    mute_(muted);
    core_.MuteObservers(muted);
    muted_ = muted;
  }
}

void GdbServer::ForgetHistory() {
  SetMuted(false);
  furthest_ = 0;
  progress_halts_.clear();
  steps_.clear();
  seen_pc_.clear();
}

bool GdbServer::UserBreakpointAtPc() const {
  return std::any_of(breakpoints_.begin(), breakpoints_.end(),
                     [&](const Breakpoint& b) { return b.address == core_.Pc(); });
}

void GdbServer::NoteHalt(const RunResult& result, uint64_t from, Resume resume) {
  if (result.ending != Ending::kHalted) {
    return;
  }
  const uint64_t at = core_.Instructions();
  if (result.halt->why == Halt::Why::kBreakpoint || result.halt->why == Halt::Why::kWatch) {
    progress_halts_.insert(at);
  }
  if (resume == Resume::kStep && result.halt->why == Halt::Why::kStep && at > from) {
    steps_[at] = from;
  }
  seen_pc_[at] = core_.Pc();
  if (at >= furthest_) {
    furthest_ = at;
    SetMuted(false);
  }
}

// One count can have two states: before and after the idle-poll jump and the exception entries
// due there (a halt at a count comes before them, a breakpoint in the handler after them). Where
// the debugger once stood at the count, the re-run goes on to the state it saw there.
RunResult GdbServer::RunToPosition(uint64_t count) {
  core_.HaltAtInstruction(count);
  const RunResult r = core_.Run(limit_);
  const auto seen = seen_pc_.find(count);
  if (r.ending != Ending::kHalted || r.halt->why != Halt::Why::kPosition ||
      core_.Instructions() != count || seen == seen_pc_.end() || seen->second == core_.Pc()) {
    return r;
  }
  const uint32_t pc = seen->second;
  const bool kept = std::any_of(breakpoints_.begin(), breakpoints_.end(),
                                [&](const Breakpoint& b) { return b.address == pc; });
  core_.SetHaltsAreProgress(false);
  core_.SetBreakpoint(pc, true);
  core_.HaltAtInstruction(count + 1);
  const RunResult later = core_.Run(limit_);
  if (!kept) {
    core_.SetBreakpoint(pc, false);
  }
  core_.SetHaltsAreProgress(!muted_replay_);
  if (later.ending == Ending::kHalted && core_.Instructions() == count) {
    return r;
  }
  return later;
}

bool GdbServer::ReplayTo(uint64_t count, std::optional<Hit>* hit) {
  SetMuted(true);
  reset_();
  // The monitor breaks on lines hear nothing of a re-run: they gather from the next line on.
  watch_.Reset();
  watch_.ClearStrike();
  core_.SetHaltsAreProgress(false);
  muted_replay_ = true;
  core_.HaltAtTime(kNever);
  bool reached = true;
  for (;;) {
    const uint64_t now = core_.Instructions();
    if (now == count && progress_halts_.count(now) != 0) {
      core_.NoteHaltProgress();
    }
    if (now >= count) {
      break;
    }
    const auto next = progress_halts_.upper_bound(now);
    const uint64_t stop = next != progress_halts_.end() ? std::min(*next, count) : count;
    const RunResult r = RunToPosition(stop);
    if (r.ending != Ending::kHalted || lost_) {
      reached = false;
      break;
    }
    const uint64_t at = core_.Instructions();
    const bool position = r.halt->why == Halt::Why::kPosition;
    const bool struck = r.halt->why == Halt::Why::kBreakpoint || r.halt->why == Halt::Why::kWatch ||
                        (position && UserBreakpointAtPc());
    if (hit != nullptr && struck && at < count) {
      *hit = Hit{at, position ? Halt{Halt::Why::kBreakpoint} : *r.halt};
    }
    if (position && at < count && progress_halts_.count(at) != 0) {
      core_.NoteHaltProgress();
    }
  }
  core_.SetHaltsAreProgress(true);
  muted_replay_ = false;
  return reached;
}

std::string GdbServer::ReverseStep() {
  const uint64_t now = core_.Instructions();
  if (now == 0) {
    return kAtPowerOn;
  }
  // A step that ran a handler to its return is undone whole, as it was made.
  const auto step = steps_.find(now);
  const uint64_t target = step != steps_.end() ? step->second : now - 1;
  if (!ReplayTo(target, nullptr)) {
    return "E01";
  }
  return target == 0 ? kAtPowerOn : "T05";
}

std::string GdbServer::ReverseContinue() {
  std::optional<Hit> hit;
  if (!ReplayTo(core_.Instructions(), &hit)) {
    return "E01";
  }
  if (!hit) {
    return ReplayTo(0, nullptr) ? kAtPowerOn : "E01";
  }
  return ReplayTo(hit->count, nullptr) ? StopReply(hit->halt) : "E01";
}

RunResult GdbServer::RunAgain(Resume resume, Nanos limit) {
  SetMuted(true);
  if (resume == Resume::kContinue || resume == Resume::kDetach) {
    for (;;) {
      const uint64_t now = core_.Instructions();
      if (now >= furthest_) {
        SetMuted(false);
        return RunOnce(resume, limit);
      }
      const auto next = progress_halts_.upper_bound(now);
      const uint64_t stop = next != progress_halts_.end() ? std::min(*next, furthest_) : furthest_;
      const RunResult r = RunToPosition(stop);
      if (r.ending != Ending::kHalted || r.halt->why != Halt::Why::kPosition ||
          core_.Instructions() != stop) {
        return r;
      }
      if (progress_halts_.count(stop) != 0) {
        core_.NoteHaltProgress();
        if (resume != Resume::kDetach && UserBreakpointAtPc()) {
          return RunResult{Ending::kHalted, std::nullopt, Halt{Halt::Why::kBreakpoint}};
        }
      }
    }
  }
  // A step: muted while it stays behind the furthest position; one that goes past it is made
  // again with the outputs on from there.
  const RunResult r = RunOnce(resume, limit);
  const uint64_t end = core_.Instructions();
  if (r.ending != Ending::kHalted || end <= furthest_ || !ReplayTo(furthest_, nullptr)) {
    return r;
  }
  SetMuted(false);
  core_.HaltAtInstruction(end);
  core_.Run(limit);
  return r;
}

}  // namespace emu::debug
