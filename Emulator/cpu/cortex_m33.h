// The Cortex-M33 of the STM32WBA52, instruction by instruction: Unicorn executes the image's
// instructions; this class adds what Unicorn lacks for an M-profile core: the system control
// space (NVIC, SCB, SysTick), exception entry and return as the architecture defines them, WFI,
// device time, and the reports that end a run when the image misbehaves.
//
// Time: one instruction per core cycle at the core clock (CoreClock); flash wait states, the
// cache and bus latency are not modelled, and the instructions an IT block skips take no cycle
// (Unicorn does not report them). The core runs in slices up to the next event (a SysTick
// interrupt or the board's next event on the timeline), fires what is due, takes the exceptions
// that pre-empt, and goes on; a stop asked for inside an IT block takes effect after it. WFI lets
// time jump to the next event.
//
// Idle polling of the tick jumps too: when the tick function is entered twice from the same call
// site (LR) with no progress in between — no peripheral access, no store to the image's static
// data, no exception — nothing the firmware looks at can change before the next event, so time
// jumps to it. A loop that waits on a status register jumps too, over whole passes and exactly
// (register_poll.h). Options::skip_idle_polls turns both jumps off.
//
// WFI follows the architecture: it sleeps until an exception that would pre-empt, were PRIMASK
// clear, is pending; under PRIMASK the core then wakes without taking it. How a run ends mirrors
// the simulated board: WFI with PRIMASK set and nothing that could ever wake it (or that only
// wakes it to the same WFI with nothing done) is the fatal stop; WFI with nothing that could wake
// it is the final idle; a board whose firmware waits only where it has parked for good
// (CoreOptions::wfi_parks) ends at its first WFI. An access to an address no model answers, a fault
// exception, a stack overflow, an FP instruction CPACR does not allow and entering `main` without
// the FPU enabled end the run with a Fault.
//
// Thread mode may run on the process stack. The FP context is stacked lazily as FPCCR says (its
// reset value asks for it): the core stores it at the handler's first FP instruction.
//
// Peripheral models register with bus().Attach(...), raise their interrupt lines through
// exceptions().SetLine(...) and, when they change the clock tree, call SetCoreClock(...).
//
// The class is cut into its jobs: UnicornEngine holds the engine with its maps and hooks,
// ImageLayout what is computed once from the ELF, IdlePoll the idle-poll rule; here are the slice
// loop (its state in one value, Slice) and exception entry and return as the architecture names
// them (ExceptionEntry = PushStack + ExceptionTaken; ExceptionReturn = PopStack and the rest). A
// debugger halts the core at any instruction boundary (halt.h): Run returns kHalted there.
#ifndef EMU_CORTEX_M33_H
#define EMU_CORTEX_M33_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Emulator/cpu/bus.h"
#include "Emulator/cpu/core_clock.h"
#include "Emulator/cpu/core_observer.h"
#include "Emulator/cpu/elf_image.h"
#include "Emulator/cpu/exception_frame.h"
#include "Emulator/cpu/exceptions.h"
#include "Emulator/cpu/fault.h"
#include "Emulator/cpu/fp_context.h"
#include "Emulator/cpu/halt.h"
#include "Emulator/cpu/idle_poll.h"
#include "Emulator/cpu/image_layout.h"
#include "Emulator/cpu/memory.h"
#include "Emulator/cpu/nvic.h"
#include "Emulator/cpu/register_poll.h"
#include "Emulator/cpu/scb.h"
#include "Emulator/cpu/stack_watch.h"
#include "Emulator/cpu/systick.h"
#include "Emulator/cpu/timeline.h"
#include "Emulator/cpu/unicorn_engine.h"

namespace emu {

struct CoreOptions {
  uint32_t core_hz = CoreClock::kResetHz;
  bool skip_idle_polls = true;
  // The register-poll jump alone (it takes skip_idle_polls too): off, the run is the same, cycle
  // for cycle, only slower.
  bool skip_register_polls = true;
  std::string tick_function = "HAL_GetTick";
  // The FPU must be fully enabled in CPACR before this function runs.
  std::string main_function = "main";
  // Called once as main is entered, after the start-up code has set up the static data: where a
  // board presets what the firmware's statics hold at power-on.
  std::function<void(Memory&)> on_main;
  // Called as each exception is entered, with its number: where a benchmark counts the work the
  // image does between interrupts (Stats() is up to date there).
  std::function<void(int number)> on_exception;
  // Called as each exception returns, with its number: where a board looks at what a handler
  // left in memory.
  std::function<void(int number)> on_exception_return;
  // The main stack, by the image's linker symbols (lte-fw.ld): painted at reset, its high-water
  // mark measured, stores to it no progress for the idle-poll skip. Without the top symbol the
  // initial stack pointer is taken; without the base symbol the stack is not watched.
  std::string stack_base_symbol = "__stack_start";
  std::string stack_top_symbol = "__stack_end";
  // A board whose firmware waits for interrupts only where it has parked for good ends the run at
  // its first WFI, whatever its peers still have scheduled; otherwise WFI sleeps to the next event.
  bool wfi_parks = false;
};

enum class Ending {
  kIdle,       // WFI with nothing left that could wake it but the tick (or any WFI that parks)
  kFatal,      // WFI with PRIMASK set
  kTimeLimit,  // device time reached the limit given to Run
  kFault,      // the image did something the chip would fault on, or an unmodelled access
  kHalted,     // a debugger's halt (RunResult::halt); a later Run goes on from there
};

struct RunResult {
  Ending ending;
  std::optional<Fault> fault;               // with kFault
  std::optional<Halt> halt = std::nullopt;  // with kHalted
};

struct CoreStats {
  uint64_t instructions = 0;    // executed, the passes the register-poll jump makes included
  uint64_t skipped_cycles = 0;  // jumped over by the idle-poll skip
  uint64_t sleep_cycles = 0;    // spent in WFI
  uint64_t idle_skips = 0;
  uint64_t poll_skips = 0;  // register-poll jumps
  uint64_t exceptions = 0;  // entries
};

class CortexM33 {
 public:
  // Throws ImageError when the image's contents do not fit the chip's flash.
  CortexM33(const ElfImage& image, Timeline& timeline, CoreOptions options = {});
  ~CortexM33();
  CortexM33(const CortexM33&) = delete;
  CortexM33& operator=(const CortexM33&) = delete;

  // Power-on reset (the constructor does one): memory reloaded from the image, SRAM cleared and
  // the stack painted, every register in its reset state, cycle 0 at the timeline's now. The
  // debugger's breakpoints and watchpoints stay.
  void Reset();

  // Runs until the firmware parks for good, a fault ends the run, a debugger's halt or device time
  // reaches `limit`. After kTimeLimit or kHalted a later call goes on from there.
  RunResult Run(Nanos limit);

  // ----- for the peripheral models
  Bus& bus() { return bus_; }
  ExceptionState& exceptions() { return exceptions_; }
  // The core runs at `hz` from the next instruction on.
  void SetCoreClock(uint32_t hz);
  // A model found the firmware breaking a rule of the chip: the run ends with `what` and the
  // program counter of the instruction that did it.
  void EndWithFault(const std::string& what);
  uint32_t CoreClockHz() const { return clock_.Hz(); }
  Nanos Now() const { return clock_.TimeAt(CycleNow()); }
  uint64_t CycleNow() const;

  // ----- observation
  Memory& memory() { return memory_; }
  const Memory& memory() const { return memory_; }
  const Scb& scb() const { return scb_; }
  const SysTick& systick() const { return systick_; }
  const CoreStats& Stats() const { return stats_; }
  std::optional<StackRegion> Stack() const { return layout_.stack; }
  // Whether the image has the tick function the idle-poll skip watches for.
  bool HasTickFunction() const { return layout_.tick_function != kNever; }
  // Bytes of the stack used at most since reset; 0 when the stack is not watched.
  uint32_t StackHighWater() const;
  // A core register by its Unicorn id (UC_ARM_REG_*).
  uint32_t ReadRegister(int id) const;
  // Adds one who watches the run (core_observer.h); it must outlive the core's runs.
  void AddObserver(CoreObserver& observer) { observers_.push_back(&observer); }

  // ----- for a debugger, while halted (or before the first Run)
  // Instructions executed since reset: the position in the run.
  uint64_t Instructions() const;
  // The address of the next instruction, and a new one (the Thumb bit is kept).
  uint32_t Pc() const { return resume_ & ~1U; }
  void SetPc(uint32_t address);
  void WriteRegister(int id, uint32_t value);
  uint64_t ReadRegister64(int id) const { return engine_.Reg64(id); }
  void WriteRegister64(int id, uint64_t value) { engine_.SetReg64(id, value); }
  // A store the debugger makes to memory: SRAM as the core's stores, flash too (as a probe
  // programs it); false elsewhere.
  bool DebugWrite(uint32_t address, std::span<const uint8_t> bytes);
  void SetBreakpoint(uint32_t address, bool set);
  // A watchpoint on [address, address + length), in RAM or on peripheral registers.
  void SetWatchpoint(uint32_t address, uint32_t length, WatchKind kind, bool set);
  void ClearWatchpoints();
  // The main stack limit the firmware set (Unicorn has no register for it).
  uint32_t Msplim() const { return msplim_; }
  // The next Run halts after one instruction of the context it starts in: an exception that
  // becomes due meanwhile runs to its return first (as a probe steps with interrupts masked, but
  // the run is the same as without the debugger).
  void Step();
  // The next Run halts once `count` instructions have run (kPosition).
  void HaltAtInstruction(uint64_t count);
  // Runs halt as device time reaches `t` (kTime), asleep or not: the idle-poll jump and WFI stop
  // there. kNever: no such halt.
  void HaltAtTime(Nanos t);
  // From the bench while the core runs (an observer of its lines): halts before the next
  // instruction, which is the one after the store that made the line's record, or, for what the
  // bench did between instructions, the next one at that device time (asleep: at once).
  void RequestHalt(Halt halt) { HaltNow(halt); }
  // Asked between slices now and then during Run: true halts the core (kRequest).
  void SetHaltPoll(std::function<bool()> poll) { halt_poll_ = std::move(poll); }
  // Going backwards re-runs from power-on. The debugger's halts at breakpoints and watchpoints
  // were progress for the idle-poll rule when the run first passed there: a re-run halts at the
  // same counts (kPosition) and notes the progress itself, while its own breakpoint halts, which
  // the first pass did not have, are none.
  void SetHaltsAreProgress(bool on) { halts_progress_ = on; }
  void NoteHaltProgress() { idle_.Progress(); }
  // Off, the observers see nothing (a re-run must not write what they wrote once again).
  void MuteObservers(bool muted);

 private:
  // Where the slice loop stands. Between slices: kBetween, or kAsleep in WFI. Inside
  // uc_emu_start: kRunning, kRecheck when exceptions, events or the clock changed (look again),
  // kMasks when something pending waits only for PRIMASK/BASEPRI/FAULTMASK (look before every
  // instruction), kStopping once a stop was requested.
  enum class Slice : uint8_t { kBetween, kAsleep, kRunning, kRecheck, kMasks, kStopping };
  // Why uc_emu_start returned. kEnded: a hook went through the run loop itself and the run is
  // over (ended_).
  enum class Stop { kNone, kAttention, kExceptionReturn, kSvc, kHint, kHalt, kEnded };
  struct MmioWindow {
    CortexM33* core;
    uint32_t base;
    uint32_t size;
  };
  struct Watchpoint {
    uint32_t address;
    uint32_t length;
    WatchKind kind;
    uc_hook hook;  // 0 on peripheral registers
  };

  static void OnCode(uc_engine* uc, uint64_t address, uint32_t size, void* self);
  static void OnInterrupt(uc_engine* uc, uint32_t number, void* self);
  static bool OnInvalidInstruction(uc_engine* uc, void* self);
  static bool OnBadAccess(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                          int64_t value, void* self);
  static uint64_t OnMmioRead(uc_engine* uc, uint64_t offset, unsigned size, void* window);
  static void OnMmioWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value,
                          void* window);
  static void OnWatchedAccess(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                              int64_t value, void* self);

  void OpenEngine();
  bool ProtectedPageStore(uint32_t address, unsigned size, uint64_t value);
  void ResetRegisters();
  void AddWatchHook(Watchpoint& w);

  // ----- the slice loop
  std::optional<RunResult> Between();
  void FireDue();
  bool TakeException();
  void Execute();
  void StartSlice();
  void EndSlice();
  bool Running() const { return slice_ >= Slice::kRunning; }
  bool GoOnAt(uint32_t address);
  void ReturnInHook();
  bool Resume(uint32_t here);
  uint32_t ThumbBit() const;
  std::optional<Ending> Sleep();
  void JumpTo(uint64_t cycle, uint64_t& counter);
  uint64_t NextWakeCycle() const;
  uint64_t LimitCycle() const { return clock_.CycleAt(limit_); }
  uint64_t SliceEndCycle() const;
  void SyncTimeline();
  void PolledRead(uint32_t address, unsigned size, uint32_t value);
  std::optional<RegisterPoll::State> PollState() const;
  void SkipPasses(const RegisterPoll::Jump& jump);
  bool Attention(uint64_t address);
  bool Watched(uint64_t address);
  void RebuildWatchTable();
  void Watch(uint64_t address);
  static size_t WatchSlot(uint64_t address) { return (address >> 1) % kWatchSlots; }
  bool ExceptionDue();
  void Poke();
  void RequestStop();
  bool AfterWfi(uint32_t pc) const;
  void PollForHalt();
  // Something the firmware could look at changed: for the idle-poll rule and WFI under PRIMASK;
  // and a polling loop, if there is one, is not at a fixed point.
  void Progress() {
    idle_.Progress();
    woke_progress_ = true;
    poll_.Forget();
  }

  // ----- the debugger's halts
  bool HaltHere(uint64_t address);
  void HaltNow(Halt halt);
  void WatchHit(bool write, uint32_t address, unsigned size);

  // ----- the FPU's access control and lazy stacking
  bool FpTrapped() const;
  bool FpAccessAllowed() const;
  bool FpCheckFails(uint32_t pc);
  uint32_t LazyState(uint32_t ipsr, uint32_t control) const;

  // ----- exceptions
  struct Pushed {
    uint32_t frame;  // the stack pointer after the frame
    uint32_t xpsr;   // as stacked
    uint32_t return_address;
    bool fp;       // an extended frame
    bool lazy;     // its FP part left to the handler's first FP instruction
    bool process;  // on the process stack
  };
  void ExceptionEntry(int number, uint32_t return_address);
  std::optional<Pushed> PushStack(int number, uint32_t return_address,
                                  std::span<const uint32_t, 7> core, uint32_t sp, bool fp,
                                  bool process);
  void ExceptionTaken(int number, const Pushed& pushed, uint32_t ipsr, uint32_t control);
  void ExceptionReturn(uint32_t exc_return);
  // The frame at `sp`; nullopt after a fault.
  std::optional<FrameContext> PopStack(uint32_t sp, bool fp, bool& realigned);
  void RaiseSvc();
  std::string FaultName(int number) const;
  void RaiseFault(int number, const std::string& what, uint32_t cfsr_bits, uint32_t stacked_pc,
                  std::optional<uint32_t> address = std::nullopt);
  void SetFault(Fault fault);
  void BusAccess(bool write, uint32_t address, unsigned size, uint32_t& value);

  // ----- registers
  PriorityMasks Masks() const;
  FrameContext Capture(uint32_t return_address, bool fp) const;
  // The same from R0-R3, R12, LR and xPSR read already; the FP part is read here.
  FrameContext FrameOf(std::span<const uint32_t, 7> core, uint32_t return_address, bool fp) const;
  // The frame's registers, the main stack pointer after it, and CONTROL and FAULTMASK where given.
  void Restore(const FrameContext& context, uint32_t sp, std::optional<uint32_t> control,
               std::optional<uint32_t> faultmask);

  const ElfImage& image_;
  Timeline& timeline_;
  CoreOptions options_;
  const ImageLayout layout_;

  Memory memory_;
  Bus bus_;
  ExceptionState exceptions_;
  Nvic nvic_;
  SoftwareTrigger stir_;
  Scb scb_;
  FpContext fp_;
  SysTick systick_;
  CoreClock clock_;
  std::array<MmioWindow, 2> windows_;
  IdlePoll idle_;
  RegisterPoll poll_;
  // Addresses the instruction hook looks at closely (the tick function, main, the register sites,
  // the debugger's breakpoints), hashed: one more hook per instruction would cost more than the
  // whole run loop.
  static constexpr size_t kWatchSlots = 4096;

  UnicornEngine engine_;

  // Hot state of the instruction hook, on a cache line of its own.
  alignas(64) uint64_t cycle_ = 0;  // cycles since reset; during an instruction, the next one's
  uint64_t attention_ = 0;          // the hook looks closer from this cycle on
  uint64_t slice_end_ = 0;          // stop before this cycle
  Nanos slice_event_ = 0;           // the timeline's next event when slice_end_ was set
  uint32_t pc_ = 0;                 // the instruction executing
  uint64_t slice_start_ = 0;        // cycle_ when the slice started
  Slice slice_ = Slice::kBetween;
  bool halts_progress_ = true;
  std::vector<CoreObserver*> muted_observers_;
  bool halt_watch_ = false;  // a debugger's halt may come before any instruction
  alignas(64) std::array<bool, kWatchSlots> watch_{};

  Stop stop_ = Stop::kNone;
  std::optional<RunResult> ended_;  // with Stop::kEnded
  uint32_t resume_ = 0;             // where execution goes on, with the Thumb bit
  Nanos limit_ = 0;
  // WFI under PRIMASK: where the core last woke without taking an exception, and progress since.
  uint32_t woke_at_ = 0;
  bool woke_progress_ = true;
  bool asleep_on_exit_ = false;  // SLEEPONEXIT put the core to sleep, not a WFI
  uint32_t msplim_ = 0;          // the main stack limit the firmware set (Unicorn enforces its own)
  bool main_checked_ = false;
  std::optional<Fault> fault_;
  CoreStats stats_;

  // The debugger's.
  std::vector<uint32_t> breakpoints_;
  std::vector<Watchpoint> watchpoints_;
  bool peripheral_watch_ = false;  // a watchpoint lies on peripheral registers
  uint64_t halt_at_ = kNever;      // instruction count of a step or a position
  Nanos halt_time_ = kNever;       // HaltAtTime's, and its cycle at the clock of now
  uint64_t halt_cycle_ = kNever;
  int step_level_ = -1;               // a step's exception nesting; -1 for a position
  std::optional<Halt> pending_halt_;  // halt before the next instruction
  std::optional<Halt> halt_;          // the halt that ended the slice
  uint64_t resumed_cycle_ = kNever;   // no halt before the first instruction after a halt
  uint32_t resumed_pc_ = 0;
  std::function<bool()> halt_poll_;
  unsigned polls_ = 0;
  std::vector<CoreObserver*> observers_;
};

}  // namespace emu

#endif  // EMU_CORTEX_M33_H
