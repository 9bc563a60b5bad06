#include "Emulator/cpu/cortex_m33.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace emu {

namespace {

// Exception numbers Unicorn's core (QEMU's Arm target) raises to the interrupt hook.
constexpr uint32_t kExcpSwi = 2;
constexpr uint32_t kExcpPrefetchAbort = 3;
constexpr uint32_t kExcpDataAbort = 4;
constexpr uint32_t kExcpBkpt = 7;
constexpr uint32_t kExcpExceptionExit = 8;
constexpr uint32_t kExcpNocp = 17;
constexpr uint32_t kExcpStkof = 19;
constexpr uint32_t kExcpLserr = 21;
constexpr uint32_t kExcpUnaligned = 22;
constexpr uint32_t kExcpDivByZero = 23;

constexpr uint32_t kPeripheralBase = 0x40000000;
constexpr uint32_t kPeripheralSize = 0x20000000;  // non-secure and secure aliases

constexpr uint32_t kApsrBits = 0xF80F0000;  // N Z C V Q and GE: kept across exception entry
constexpr uint32_t kWfi = 0xBF30;
constexpr uint16_t kWfiWide[2] = {0xF3AF, 0x8003};

// The floating-point instructions: the coprocessor space with coprocessor 10 or 11.
bool IsFpInstruction(uint16_t first, uint16_t second) {
  return (first & 0xEC00) == 0xEC00 && (second & 0x0E00) == 0x0A00;
}

// Hints that Unicorn stops on: WFE and YIELD, narrow and wide. Both may act as NOPs.
bool IsHint(uint16_t first, uint16_t second) {
  return first == 0xBF20 || first == 0xBF10 ||
         (first == 0xF3AF && (second == 0x8001 || second == 0x8002));
}

int CoreRegister(unsigned n) {
  if (n <= 12) {
    return UC_ARM_REG_R0 + static_cast<int>(n);
  }
  return n == 13 ? UC_ARM_REG_SP : n == 14 ? UC_ARM_REG_LR : UC_ARM_REG_PC;
}

uint16_t Halfword(const Memory& memory, uint32_t address) {
  std::array<uint8_t, 2> b{};
  if (!memory.Read(address, b)) {
    return 0;
  }
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

}  // namespace

// ----- construction and reset

CortexM33::CortexM33(const ElfImage& image, Timeline& timeline, CoreOptions options)
    : image_(image),
      timeline_(timeline),
      options_(std::move(options)),
      layout_(image_, LayoutSymbols{options_.tick_function, options_.main_function,
                                    options_.stack_base_symbol, options_.stack_top_symbol}),
      nvic_(exceptions_),
      stir_(exceptions_),
      scb_(
          exceptions_, [this] { return engine_.Reg(UC_ARM_REG_IPSR) & psr::kIpsr.Mask(); },
          Memory::kFlashBase),
      systick_(
          exceptions_, [this] { return CycleNow(); }, [this] { Poke(); }),
      clock_(timeline.Now(), options_.core_hz),
      windows_{MmioWindow{this, kPeripheralBase, kPeripheralSize},
               MmioWindow{this, scs::kPpbBase, scs::kPpbSize}},
      idle_(options_.skip_idle_polls),
      poll_(options_.skip_idle_polls && options_.skip_register_polls) {
  bus_.Attach(systick::kBase, systick::kSize, "SysTick", systick_);
  bus_.Attach(nvic::kBase, nvic::kSize, "NVIC", nvic_);
  bus_.Attach(scb::kBase, scb::kSize, "SCB", scb_);
  bus_.Attach(stir::kAddress, 4, "STIR", stir_);
  bus_.Attach(fp::kBase, fp::kSize, "FP", fp_);
  exceptions_.OnChange([this] { Poke(); });
  RebuildWatchTable();
  Reset();
}

CortexM33::~CortexM33() = default;

void CortexM33::OpenEngine() {
  std::array<UnicornEngine::Window, 2> windows{};
  for (std::size_t i = 0; i < windows.size(); ++i) {
    windows[i] = UnicornEngine::Window{windows_[i].base, windows_[i].size, &windows_[i]};
  }
  const std::optional<ImageLayout::Range> stack =
      layout_.stack ? std::optional(ImageLayout::Range{layout_.stack->base, layout_.stack->top})
                    : std::nullopt;
  engine_.Open(memory_, layout_.static_data, stack, windows,
               UnicornEngine::Hooks{&OnCode, &OnInterrupt, &OnInvalidInstruction, &OnBadAccess,
                                    &OnMmioRead, &OnMmioWrite, this});
  for (Watchpoint& w : watchpoints_) {
    AddWatchHook(w);
  }
}

// A store the core makes to a page of SRAM mapped read-only: true when it is one. It is made here
// as well, so that it lands whether or not Unicorn goes on to make it after the hook. A store to
// static data, or to memory neither a segment nor the stack claims, is progress.
bool CortexM33::ProtectedPageStore(uint32_t address, unsigned size, uint64_t value) {
  MemoryRegion& sram = memory_.Sram();
  if (!engine_.OnProtectedPage(address) || !sram.Contains(address, size)) {
    return false;
  }
  for (unsigned i = 0; i < size; ++i) {
    sram.bytes[address - sram.base + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  // As a write hook would count it: by the address the store starts at.
  const bool on_stack =
      layout_.stack && address >= layout_.stack->base && address < layout_.stack->top;
  if (layout_.IsStaticData(address) || (layout_.stack && !on_stack)) {
    Progress();
  }
  return true;
}

void CortexM33::Reset() {
  std::copy(layout_.flash.begin(), layout_.flash.end(), memory_.Flash().bytes.begin());
  std::fill(memory_.Sram().bytes.begin(), memory_.Sram().bytes.end(), 0);
  if (layout_.stack) {
    PaintStack(memory_, *layout_.stack);
  }
  exceptions_.Reset();
  scb_.Reset();
  fp_.Reset();
  systick_.Reset();
  clock_ = CoreClock(timeline_.Now(), options_.core_hz);
  cycle_ = attention_ = slice_end_ = 0;
  pc_ = 0;
  slice_ = Slice::kBetween;
  stop_ = Stop::kNone;
  ended_.reset();
  slice_start_ = 0;
  limit_ = timeline_.Now();
  main_checked_ = false;
  idle_.Reset();
  poll_.Reset();
  woke_progress_ = true;
  woke_at_ = 0;
  asleep_on_exit_ = false;
  msplim_ = 0;
  fault_.reset();
  stats_ = CoreStats{};
  halt_at_ = kNever;
  HaltAtTime(kNever);
  step_level_ = -1;
  halt_watch_ = false;
  pending_halt_.reset();
  halt_.reset();
  resumed_cycle_ = kNever;
  OpenEngine();
  ResetRegisters();
}

void CortexM33::ResetRegisters() {
  uint32_t sp = 0;
  uint32_t entry = 0;
  (void)memory_.Read32(scb_.Vtor(), sp);
  (void)memory_.Read32(scb_.Vtor() + 4, entry);
  engine_.SetReg(UC_ARM_REG_SP, sp);
  engine_.SetReg(UC_ARM_REG_LR, 0xFFFFFFFF);
  resume_ = entry;
  pc_ = entry & ~1U;
  if ((entry & 1U) == 0) {
    RaiseFault(exc::kHardFault, "reset vector " + Hex(entry) + " without the Thumb bit",
               scb::cfsr::kInvState, pc_);
  }
}

// ----- for the models

uint64_t CortexM33::CycleNow() const { return Running() && cycle_ > 0 ? cycle_ - 1 : cycle_; }

void CortexM33::SetCoreClock(uint32_t hz) {
  clock_.SetHz(hz, cycle_);
  if (halt_time_ != kNever) {
    halt_cycle_ = clock_.CycleAt(halt_time_);  // the same time is another cycle now
  }
  Poke();
}

void CortexM33::EndWithFault(const std::string& what) {
  SetFault(CheckFault(what, pc_));
  RequestStop();
}

uint32_t CortexM33::StackHighWater() const {
  return layout_.stack ? emu::StackHighWater(memory_, *layout_.stack) : 0;
}

uint32_t CortexM33::ReadRegister(int id) const { return engine_.Reg(id); }

// ----- for a debugger

uint64_t CortexM33::Instructions() const {
  return stats_.instructions + (Running() ? cycle_ - slice_start_ : 0);
}

void CortexM33::SetPc(uint32_t address) {
  resume_ = (address & ~1U) | (resume_ & 1U);
  poll_.Forget();
}

void CortexM33::WriteRegister(int id, uint32_t value) {
  poll_.Forget();
  if (id == UC_ARM_REG_PC) {
    SetPc(value);
  } else {
    engine_.SetReg(id, value);
  }
}

bool CortexM33::DebugWrite(uint32_t address, std::span<const uint8_t> bytes) {
  const auto size = static_cast<uint32_t>(bytes.size());
  poll_.Forget();
  for (MemoryRegion* region : {&memory_.Sram(), &memory_.Flash()}) {
    if (region->Contains(address, size)) {
      std::copy(bytes.begin(), bytes.end(), region->bytes.begin() + (address - region->base));
      engine_.ForgetCode(address, address + size);
      return true;
    }
  }
  return false;
}

void CortexM33::SetBreakpoint(uint32_t address, bool set) {
  const auto at = std::find(breakpoints_.begin(), breakpoints_.end(), address);
  if (set && at == breakpoints_.end()) {
    breakpoints_.push_back(address);
  } else if (!set && at != breakpoints_.end()) {
    breakpoints_.erase(at);
  }
  RebuildWatchTable();
}

void CortexM33::AddWatchHook(Watchpoint& w) {
  w.hook = 0;
  if (!memory_.Sram().Contains(w.address, w.length)) {
    return;  // peripheral registers are watched in BusAccess
  }
  const int type = w.kind == WatchKind::kWrite  ? UC_HOOK_MEM_WRITE
                   : w.kind == WatchKind::kRead ? UC_HOOK_MEM_READ
                                                : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
  w.hook = engine_.AddMemoryHook(type, &OnWatchedAccess, this, w.address,
                                 uint64_t{w.address} + w.length - 1);
}

void CortexM33::SetWatchpoint(uint32_t address, uint32_t length, WatchKind kind, bool set) {
  const auto same = [&](const Watchpoint& w) {
    return w.address == address && w.length == length && w.kind == kind;
  };
  const auto at = std::find_if(watchpoints_.begin(), watchpoints_.end(), same);
  if (set && at == watchpoints_.end() && length > 0) {
    watchpoints_.push_back(Watchpoint{address, length, kind, 0});
    AddWatchHook(watchpoints_.back());
  } else if (!set && at != watchpoints_.end()) {
    if (at->hook != 0) {
      engine_.RemoveHook(at->hook);
    }
    watchpoints_.erase(at);
  }
  peripheral_watch_ = std::any_of(watchpoints_.begin(), watchpoints_.end(),
                                  [](const Watchpoint& w) { return w.hook == 0; });
}

void CortexM33::ClearWatchpoints() {
  while (!watchpoints_.empty()) {
    const Watchpoint w = watchpoints_.back();
    SetWatchpoint(w.address, w.length, w.kind, false);
  }
}

void CortexM33::Step() {
  halt_at_ = Instructions() + 1;
  step_level_ = exceptions_.ActiveCount();
  halt_watch_ = true;  // a step through a handler looks at every instruction until it is back
}

void CortexM33::MuteObservers(bool muted) {
  if (muted && muted_observers_.empty()) {
    muted_observers_.swap(observers_);
  } else if (!muted && observers_.empty()) {
    observers_.swap(muted_observers_);
  }
}

void CortexM33::HaltAtTime(Nanos t) {
  halt_time_ = t;
  halt_cycle_ = t == kNever ? kNever : clock_.CycleAt(t);
}

void CortexM33::HaltAtInstruction(uint64_t count) {
  halt_at_ = count;
  step_level_ = -1;
}

// Before the instruction at `address`: true when the debugger halts here. A halt at a breakpoint
// or a watchpoint is progress for the idle-poll rule: the loop it struck in must not be jumped
// over, or its next pass would stop a millisecond late.
[[gnu::noinline]] bool CortexM33::HaltHere(uint64_t address) {
  if (cycle_ == resumed_cycle_ && address == resumed_pc_) {
    return false;  // the instruction the last halt was before
  }
  if (pending_halt_) {
    halt_ = pending_halt_;
  } else if (Instructions() >= halt_at_ &&
             (step_level_ < 0 || exceptions_.ActiveCount() <= step_level_)) {
    halt_ = Halt{step_level_ < 0 ? Halt::Why::kPosition : Halt::Why::kStep};
  } else if (std::find(breakpoints_.begin(), breakpoints_.end(), address) != breakpoints_.end()) {
    halt_ = Halt{Halt::Why::kBreakpoint};
  } else {
    return false;
  }
  if (halts_progress_ &&
      (halt_->why == Halt::Why::kBreakpoint || halt_->why == Halt::Why::kWatch)) {
    idle_.Progress();
  }
  poll_.Forget();  // the debugger may change anything before the run goes on
  pending_halt_.reset();
  halt_at_ = kNever;
  step_level_ = -1;
  halt_watch_ = false;
  stop_ = Stop::kHalt;
  return true;
}

void CortexM33::HaltNow(Halt halt) {
  if (!pending_halt_) {
    pending_halt_ = halt;
  }
  halt_watch_ = true;
  attention_ = 0;
}

void CortexM33::WatchHit(bool write, uint32_t address, unsigned size) {
  for (const Watchpoint& w : watchpoints_) {
    const bool kind = w.kind == WatchKind::kAccess || (w.kind == WatchKind::kWrite) == write;
    if (kind && address < w.address + w.length && w.address < address + size) {
      HaltNow(Halt{Halt::Why::kWatch, std::max(address, w.address), w.kind});
      return;
    }
  }
}

void CortexM33::OnWatchedAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t,
                                void* self) {
  auto& core = *static_cast<CortexM33*>(self);
  core.WatchHit(type == UC_MEM_WRITE, static_cast<uint32_t>(address), static_cast<unsigned>(size));
}

void CortexM33::PollForHalt() {
  // A poll is a system call: once every few slices is soon enough for a person's interrupt.
  if (halt_poll_ && ++polls_ % 64 == 0 && halt_poll_()) [[unlikely]] {
    HaltNow(Halt{Halt::Why::kRequest});
  }
}

// ----- registers

PriorityMasks CortexM33::Masks() const {
  const auto values =
      engine_.Regs<3>({UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK});
  return PriorityMasks{(values[0] & 1U) != 0, static_cast<uint8_t>(values[1]),
                       (values[2] & 1U) != 0};
}

FrameContext CortexM33::Capture(uint32_t return_address, bool fp) const {
  const auto core = engine_.Regs<7>({UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                     UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_XPSR});
  return FrameOf(std::span(core).first<7>(), return_address, fp);
}

FrameContext CortexM33::FrameOf(std::span<const uint32_t, 7> core, uint32_t return_address,
                                bool fp) const {
  FrameContext c;
  c.r0 = core[0];
  c.r1 = core[1];
  c.r2 = core[2];
  c.r3 = core[3];
  c.r12 = core[4];
  c.lr = core[5];
  c.return_address = return_address;
  c.xpsr = core[6];
  c.fp = fp;
  if (fp) {
    for (std::size_t i = 0; i < c.s.size(); i += 2) {
      const uint64_t d = engine_.Reg64(UC_ARM_REG_D0 + static_cast<int>(i / 2));
      c.s[i] = static_cast<uint32_t>(d);
      c.s[i + 1] = static_cast<uint32_t>(d >> 32);
    }
    c.fpscr = engine_.Reg(UC_ARM_REG_FPSCR);
  }
  return c;
}

void CortexM33::Restore(const FrameContext& c, uint32_t sp, std::optional<uint32_t> control,
                        std::optional<uint32_t> faultmask) {
  // xPSR last: SP (the main stack's) and CONTROL are written in Handler mode, where neither moves
  // the stack pointers; the return to Thread mode then puts the one CONTROL.SPSEL selects in SP.
  std::array<int, 11> ids{UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                          UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_SP};
  std::array<uint32_t, 11> values{c.r0, c.r1, c.r2, c.r3, c.r12, c.lr, sp};
  std::size_t n = 7;
  const auto add = [&](int id, uint32_t value) {
    ids[n] = id;
    values[n++] = value;
  };
  if (control) {
    add(UC_ARM_REG_CONTROL, *control);
  }
  if (faultmask) {
    add(UC_ARM_REG_FAULTMASK, *faultmask);
  }
  add(UC_ARM_REG_XPSR_NZCVQG, c.xpsr);
  add(UC_ARM_REG_XPSR, c.xpsr);
  engine_.SetRegs(std::span(ids).first(n), std::span(values).first(n));
  if (c.fp) {
    for (std::size_t i = 0; i < c.s.size(); i += 2) {
      const uint64_t d = uint64_t{c.s[i]} | uint64_t{c.s[i + 1]} << 32;
      engine_.SetReg64(UC_ARM_REG_D0 + static_cast<int>(i / 2), d);
    }
    engine_.SetReg(UC_ARM_REG_FPSCR, c.fpscr);
  }
}

// ----- the slice loop

RunResult CortexM33::Run(Nanos limit) {
  limit_ = limit;
  poll_.Forget();  // a jump found before the last run stopped may be over by now
  for (;;) {
    if (std::optional<RunResult> result = Between()) {
      return *result;
    }
    Execute();
    if (ended_) {
      const RunResult result = *ended_;
      ended_.reset();
      if (result.ending == Ending::kHalted) {
        resumed_cycle_ = cycle_;
        resumed_pc_ = Pc();
      }
      return result;
    }
    if (halt_) {
      resumed_cycle_ = cycle_;
      resumed_pc_ = Pc();
      RunResult result{Ending::kHalted, std::nullopt, halt_};
      halt_.reset();
      return result;
    }
  }
}

// Between two slices: due events, the exceptions they pend, sleep and the idle-poll jump, until
// the next slice can start at resume_ (nullopt) or the run is over.
std::optional<RunResult> CortexM33::Between() {
  for (;;) {
    if (fault_) {
      return RunResult{Ending::kFault, fault_};
    }
    FireDue();
    if (fault_ || TakeException()) {
      continue;
    }
    if (pending_halt_ && pending_halt_->why == Halt::Why::kBench) [[unlikely]] {
      const Halt halt = *pending_halt_;
      pending_halt_.reset();
      halt_watch_ = false;
      return RunResult{Ending::kHalted, std::nullopt, halt};
    }
    if (cycle_ >= halt_cycle_) [[unlikely]] {
      HaltAtTime(kNever);
      return RunResult{Ending::kHalted, std::nullopt, Halt{Halt::Why::kTime}};
    }
    if (cycle_ >= LimitCycle()) {
      return RunResult{Ending::kTimeLimit, std::nullopt};
    }
    if (slice_ == Slice::kAsleep) {
      if (const std::optional<Ending> ending = Sleep()) {
        return RunResult{*ending, std::nullopt};
      }
      continue;
    }
    if (idle_.TakeJump()) {
      ++stats_.idle_skips;
      const uint64_t from = cycle_;
      JumpTo(NextWakeCycle(), stats_.skipped_cycles);
      for (CoreObserver* o : observers_) {
        o->OnIdleSkip(cycle_ - from, resume_ & ~1U);
      }
      continue;
    }
    if (const std::optional<RegisterPoll::Jump> jump = poll_.TakeJump()) {
      SkipPasses(*jump);
    }
    PollForHalt();
    return std::nullopt;
  }
}

void CortexM33::SyncTimeline() {
  const Nanos t = std::min(Now(), limit_);
  if (t > timeline_.Now()) {
    timeline_.AdvanceTo(t);
  }
}

// Whole passes of a polling loop at a fixed point, up to the first cycle that may see its
// register change: the next event, the register's own moment, the limit or a debugger's halt.
// The loop then reads the new value at the cycle it would have without the jump.
//
// The next wake is the one when the jump was found: an event fired since may be the change. The
// passes are instructions the chip runs, so they count as executed, and a debugger's position
// (an instruction count) bounds them too: a re-run to a count stands where the first run stood
// whatever it halted at before.
void CortexM33::SkipPasses(const RegisterPoll::Jump& jump) {
  uint64_t bound =
      std::min({jump.wake, NextWakeCycle(), LimitCycle(), halt_cycle_, clock_.CycleAt(jump.holds)});
  if (halt_at_ != kNever) {
    const uint64_t done = Instructions();
    bound = std::min(bound, halt_at_ > done ? cycle_ + (halt_at_ - done) : cycle_);
  }
  const uint64_t passes = bound > cycle_ ? (bound - cycle_) / jump.period : 0;
  if (passes == 0) {
    return;
  }
  ++stats_.poll_skips;
  stats_.instructions += passes * jump.period;
  cycle_ += passes * jump.period;
  for (CoreObserver* o : observers_) {
    o->OnPassesSkipped(passes, jump.period);
  }
}

void CortexM33::FireDue() {
  while (systick_.NextInterruptCycle() <= cycle_) {
    systick_.OnInterruptCycle();
  }
  SyncTimeline();
}

uint64_t CortexM33::NextWakeCycle() const {
  return std::min(clock_.CycleAt(timeline_.NextEventTime()), systick_.NextInterruptCycle());
}

// The slice ends before the next wake, the limit or the debugger's instruction count.
uint64_t CortexM33::SliceEndCycle() const {
  const uint64_t end = std::min({NextWakeCycle(), LimitCycle(), halt_cycle_});
  if (halt_at_ == kNever) {
    return end;
  }
  const uint64_t done = Instructions();
  return std::min(end, halt_at_ > done ? cycle_ + (halt_at_ - done) : cycle_);
}

void CortexM33::JumpTo(uint64_t cycle, uint64_t& counter) {
  const uint64_t target = std::min({cycle, LimitCycle(), halt_cycle_});
  if (target > cycle_) {
    counter += target - cycle_;
    cycle_ = target;
  }
}

bool CortexM33::TakeException() {
  if (!exceptions_.AnyPending()) {
    return false;
  }
  const int number = exceptions_.ToTake(Masks());
  if (number == 0) {
    return false;
  }
  slice_ = Slice::kBetween;  // awake
  asleep_on_exit_ = false;
  ExceptionEntry(number, resume_);
  return true;
}

// WFI sleeps until an exception that would pre-empt, were PRIMASK clear, is pending. With PRIMASK
// clear it is taken (TakeException comes first); with PRIMASK set the core wakes and goes on
// after the WFI without taking it. A run ends where no such exception can ever come: nothing on
// the timeline and no SysTick interrupt (the fatal stop with PRIMASK set, the final idle without),
// or the same WFI woken again with no progress since (a loop around a WFI under PRIMASK, which no
// handler can ever leave); on a board that parks at WFI, at once.
std::optional<Ending> CortexM33::Sleep() {
  PriorityMasks masks = Masks();
  const bool masked = masks.primask;
  masks.primask = false;
  if (masked && exceptions_.ToTake(masks) != 0) {
    if (woke_at_ == resume_ && !woke_progress_) {
      return Ending::kFatal;
    }
    woke_at_ = resume_;
    woke_progress_ = false;
    slice_ = Slice::kBetween;  // awake
    asleep_on_exit_ = false;
    return std::nullopt;
  }
  const Ending parked = masked ? Ending::kFatal : Ending::kIdle;
  if ((options_.wfi_parks && !asleep_on_exit_) ||
      (timeline_.NextEventTime() == kNever && systick_.NextInterruptCycle() == kNever)) {
    return parked;
  }
  JumpTo(NextWakeCycle(), stats_.sleep_cycles);
  return std::nullopt;
}

bool CortexM33::AfterWfi(uint32_t pc) const {
  return Halfword(memory_, pc - 2) == kWfi ||
         (Halfword(memory_, pc - 4) == kWfiWide[0] && Halfword(memory_, pc - 2) == kWfiWide[1]);
}

void CortexM33::StartSlice() {
  stop_ = Stop::kNone;
  slice_ = Slice::kRecheck;
  attention_ = 0;
  slice_start_ = cycle_;
}

void CortexM33::EndSlice() {
  slice_ = Slice::kBetween;
  stats_.instructions += cycle_ - slice_start_;
}

uint32_t CortexM33::ThumbBit() const {
  return (engine_.Reg(UC_ARM_REG_XPSR) & psr::kThumb) != 0 ? 1U : 0U;
}

void CortexM33::Execute() {
  StartSlice();
  const uc_err err = engine_.Start(resume_);
  if (stop_ == Stop::kEnded) {
    return;
  }
  EndSlice();
  const uint32_t pc = engine_.Reg(UC_ARM_REG_PC);
  const uint32_t thumb = ThumbBit();
  if (fault_) {
    return;
  }
  switch (stop_) {
    case Stop::kExceptionReturn:
      ExceptionReturn(pc | thumb);
      return;
    case Stop::kSvc:
      resume_ = pc | thumb;
      RaiseSvc();
      return;
    case Stop::kAttention:
    case Stop::kHint:
    case Stop::kHalt:
      resume_ = pc | thumb;
      return;
    case Stop::kNone:
    case Stop::kEnded:
      break;
  }
  resume_ = pc | thumb;
  if (err != UC_ERR_OK) {
    SetFault(CheckFault(std::string("emulation stopped: ") + uc_strerror(err), pc_));
  } else if (AfterWfi(pc)) {
    slice_ = Slice::kAsleep;
  } else {
    SetFault(CheckFault("emulation stopped for no known reason", pc));
  }
}

void CortexM33::Poke() {
  if (slice_ == Slice::kRunning || slice_ == Slice::kMasks) {
    slice_ = Slice::kRecheck;
  }
  attention_ = 0;
}

void CortexM33::RequestStop() {
  attention_ = 0;
  if (Running()) {
    slice_ = Slice::kStopping;
    engine_.Stop();
  }
}

bool CortexM33::ExceptionDue() {
  if (!exceptions_.AnyPending()) {
    slice_ = Slice::kRunning;
    return false;
  }
  if (exceptions_.ToTake(Masks()) != 0) {
    return true;
  }
  slice_ = exceptions_.ToTake(PriorityMasks{}) != 0 ? Slice::kMasks : Slice::kRunning;
  return false;
}

// Called by the instruction hook before an instruction when the slice may have to end there.
// True: stop before it.
bool CortexM33::Attention(uint64_t address) {
  if (slice_ == Slice::kStopping || (FpTrapped() && FpCheckFails(static_cast<uint32_t>(address)))) {
    return true;
  }
  if (slice_ == Slice::kRecheck) {
    slice_ = Slice::kRunning;
    slice_event_ = timeline_.NextEventTime();
    slice_end_ = SliceEndCycle();
    if (ExceptionDue()) {
      return true;
    }
  } else if (slice_ == Slice::kMasks && ExceptionDue()) {
    return true;
  }
  if (halt_watch_ && HaltHere(address)) {
    return true;
  }
  // The register-poll jump comes after the exceptions and halts due here, and waits for an
  // instruction outside any IT block: a stop inside one would let Unicorn run the rest of the
  // block without their cycles, which the run without the jump counts.
  if (poll_.JumpDue() && !layout_.MayBeInItBlock(address)) {
    return true;
  }
  if (cycle_ >= slice_end_) {
    if (halt_at_ != kNever) {
      HaltHere(address);  // the slice ends here in any case
    }
    return true;
  }
  // With the skip off the call site is of no use: reading it costs more than the rest here.
  if (address == layout_.tick_function && idle_.Enabled() &&
      idle_.Reading(engine_.Reg(UC_ARM_REG_LR))) {
    return true;
  }
  attention_ =
      slice_ == Slice::kMasks || halt_watch_ || FpTrapped() || poll_.JumpDue() ? 0 : slice_end_;
  return false;
}

// ----- the FPU's access control and lazy stacking

// Unicorn runs FP instructions whatever CPACR says and knows nothing of the lazy state: while
// either matters, every instruction is looked at before it runs.
bool CortexM33::FpTrapped() const { return !scb_.FpuFullAccess() || fp_.LazyPending(); }

bool CortexM33::FpAccessAllowed() const {
  const uint32_t cp10 = scb::cpacr::kCp10.Get(scb_.Cpacr());
  if (cp10 == scb::cpacr::kFullAccess) {
    return true;
  }
  // 0b01: privileged access only.
  const auto [ipsr, control] = engine_.Regs<2>({UC_ARM_REG_IPSR, UC_ARM_REG_CONTROL});
  return cp10 == 1 && ((ipsr & psr::kIpsr.Mask()) != 0 || (control & control::kNpriv) == 0);
}

// Before the instruction at `pc`: a NOCP UsageFault when it is an FP instruction the FPU's access
// control forbids (true: the run ends before it), else the pending lazy save.
bool CortexM33::FpCheckFails(uint32_t pc) {
  if (!IsFpInstruction(Halfword(memory_, pc), Halfword(memory_, pc + 2))) {
    return false;
  }
  if (!FpAccessAllowed()) {
    RaiseFault(exc::kUsageFault, "FP instruction with the FPU disabled, CPACR " + Hex(scb_.Cpacr()),
               scb::cfsr::kNoCp, pc);
    return true;
  }
  if (fp_.LazyPending()) {
    const FrameContext context = Capture(0, true);
    for (std::size_t i = 0; i < context.s.size(); ++i) {
      (void)memory_.Write32(fp_.Fpcar() + 4 * static_cast<uint32_t>(i), context.s[i]);
    }
    (void)memory_.Write32(fp_.Fpcar() + 4 * static_cast<uint32_t>(context.s.size()), context.fpscr);
    fp_.EndLazy();
  }
  return false;
}

// FPCCR's USER, THREAD and ...RDY bits for a lazy save deferred at an exception's entry: the mode
// and privilege it interrupted, and which fault handlers could then have been taken.
uint32_t CortexM33::LazyState(uint32_t ipsr, uint32_t control) const {
  using namespace fp::fpccr;
  const int priority = exceptions_.ExecutionPriority(Masks());
  const auto ready = [&](int number, uint32_t bit) {
    return exceptions_.Enabled(number) &&
                   exceptions_.GroupPriority(exceptions_.Priority(number)) < priority
               ? bit
               : 0U;
  };
  uint32_t state = ipsr == 0 ? kThread : 0U;
  state |= ipsr == 0 && (control & control::kNpriv) != 0 ? kUser : 0U;
  state |= priority > exc::kHardFaultPriority ? kHfRdy : 0U;
  state |= ready(exc::kMemManage, kMmRdy) | ready(exc::kBusFault, kBfRdy) |
           ready(exc::kUsageFault, kUfRdy) | ready(exc::kSecureFault, kSfRdy);
  return state;
}

// ----- hooks

// Slices end and start inside the hooks where they can, without leaving uc_emu_start: leaving
// and entering it again costs more than most slices.
bool CortexM33::Resume(uint32_t here) {
  if (std::optional<RunResult> result = Between()) {
    ended_ = result;
    stop_ = Stop::kEnded;
    engine_.Stop();
    return false;
  }
  StartSlice();
  if (resume_ == here) {
    return true;
  }
  engine_.SetReg(UC_ARM_REG_PC, resume_);  // Unicorn leaves the block and goes on there
  return false;
}

// The slice ends before the instruction at `address`. True when it is the next one to execute.
bool CortexM33::GoOnAt(uint32_t address) {
  const uint32_t here = address | ThumbBit();
  resume_ = here;
  EndSlice();
  return Resume(here);
}

void CortexM33::ReturnInHook() {
  const auto [pc, xpsr] = engine_.Regs<2>({UC_ARM_REG_PC, UC_ARM_REG_XPSR});
  const uint32_t exc_return = pc | ((xpsr & psr::kThumb) != 0 ? 1U : 0U);
  EndSlice();
  ExceptionReturn(exc_return);
  Resume(exc_return);
}

void CortexM33::OnCode(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto& core = *static_cast<CortexM33*>(self);
  while (core.cycle_ >= core.attention_ || core.watch_[WatchSlot(address)]) {
    const bool stopping = core.slice_ == Slice::kStopping;
    if (!core.Watched(address) && !core.Attention(address)) {
      break;
    }
    if (core.stop_ == Stop::kNone) {
      core.stop_ = Stop::kAttention;
    }
    if (stopping || core.fault_ || core.stop_ != Stop::kAttention ||
        core.layout_.MayBeInItBlock(address)) {
      core.RequestStop();
      return;
    }
    if (!core.GoOnAt(static_cast<uint32_t>(address))) {
      return;
    }
  }
  core.pc_ = static_cast<uint32_t>(address);
  ++core.cycle_;
  for (CoreObserver* o : core.observers_) {
    o->OnInstruction(core.pc_);
  }
}

void CortexM33::OnInterrupt(uc_engine*, uint32_t number, void* self) {
  auto& core = *static_cast<CortexM33*>(self);
  const uint32_t pc = core.pc_;
  switch (number) {
    case kExcpExceptionExit:
      core.stop_ = Stop::kExceptionReturn;
      if (!(core.slice_ == Slice::kStopping) && !core.fault_) {
        core.ReturnInHook();
        return;
      }
      break;
    case kExcpSwi:
      core.stop_ = Stop::kSvc;
      break;
    case kExcpStkof:
      core.RaiseFault(exc::kUsageFault,
                      "stack overflow, SP would go below MSPLIM " + Hex(core.msplim_),
                      scb::cfsr::kStkOf, pc);
      break;
    case kExcpBkpt:
      core.RaiseFault(exc::kHardFault, "breakpoint with no debugger attached", 0, pc);
      break;
    case kExcpNocp:
      core.RaiseFault(exc::kUsageFault, "coprocessor instruction with the FPU disabled",
                      scb::cfsr::kNoCp, pc);
      break;
    case kExcpUnaligned:
      core.RaiseFault(exc::kUsageFault, "unaligned access", scb::cfsr::kUnaligned, pc);
      break;
    case kExcpDivByZero:
      core.RaiseFault(exc::kUsageFault, "division by zero", scb::cfsr::kDivByZero, pc);
      break;
    case kExcpPrefetchAbort:
      core.RaiseFault(exc::kMemManage, "instruction fetch refused",
                      scb::cfsr::kIaccViol | scb::cfsr::kMmarValid, pc,
                      core.engine_.Reg(UC_ARM_REG_PC));
      break;
    case kExcpDataAbort:
      core.RaiseFault(exc::kBusFault, "data access refused", scb::cfsr::kPreciseErr, pc);
      break;
    case kExcpLserr:
      core.RaiseFault(exc::kSecureFault, "lazy state error", 0, pc);
      break;
    default:
      core.SetFault(
          CheckFault("unexpected exception " + std::to_string(number) + " from the core", pc));
      break;
  }
  core.RequestStop();
}

bool CortexM33::OnInvalidInstruction(uc_engine*, void* self) {
  auto& core = *static_cast<CortexM33*>(self);
  const uint16_t first = Halfword(core.memory_, core.pc_);
  const uint16_t second = Halfword(core.memory_, core.pc_ + 2);
  if (IsHint(first, second)) {
    core.stop_ = Stop::kHint;  // executed as a NOP: Unicorn has already moved past it
  } else if ((core.engine_.Reg(UC_ARM_REG_XPSR) & psr::kThumb) == 0) {
    core.RaiseFault(exc::kUsageFault, "branch to an address without the Thumb bit",
                    scb::cfsr::kInvState, core.pc_, core.engine_.Reg(UC_ARM_REG_PC));
  } else {
    core.RaiseFault(exc::kUsageFault, "undefined instruction", scb::cfsr::kUndefInstr,
                    core.engine_.Reg(UC_ARM_REG_PC));
  }
  return true;
}

bool CortexM33::OnBadAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value,
                            void* self) {
  auto& core = *static_cast<CortexM33*>(self);
  const auto a = static_cast<uint32_t>(address);
  const auto n = static_cast<unsigned>(size);
  if (type == UC_MEM_WRITE_PROT && core.ProtectedPageStore(a, n, static_cast<uint64_t>(value))) {
    return true;
  }
  switch (type) {
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
      core.SetFault(ExceptionFault(core.FaultName(exc::kBusFault),
                                   "instruction fetch where no code can be", core.pc_, a));
      break;
    case UC_MEM_WRITE_PROT:
      core.SetFault(AccessFault(true, n, a, "flash is not writable", core.pc_));
      break;
    case UC_MEM_WRITE_UNMAPPED:
      core.SetFault(AccessFault(true, n, a, "no memory or model there", core.pc_));
      break;
    default:
      core.SetFault(AccessFault(false, n, a, "no memory or model there", core.pc_));
      break;
  }
  core.RequestStop();
  return false;
}

void CortexM33::Watch(uint64_t address) { watch_[WatchSlot(address)] = true; }

void CortexM33::RebuildWatchTable() {
  watch_.fill(false);
  if (layout_.tick_function != kNever) {
    Watch(layout_.tick_function);
  }
  if (layout_.main_function) {
    Watch(*layout_.main_function);
  }
  for (uint32_t site : layout_.register_sites) {
    Watch(site);
  }
  for (uint32_t address : breakpoints_) {
    Watch(address);
  }
}

// The watched addresses: the FPU check at main, the MSPLIM shadow, BASEPRI before it is read and
// the debugger's breakpoints. True when the run must end or halt before the instruction.
bool CortexM33::Watched(uint64_t address) {
  if (layout_.IsRegisterSite(address)) {
    const uint16_t first = Halfword(memory_, static_cast<uint32_t>(address));
    if (first == 0xF3EF) {
      // Unicorn keeps all eight bits of BASEPRI; the chip has only the implemented ones.
      engine_.SetReg(UC_ARM_REG_BASEPRI,
                     ImplementedPriority(static_cast<uint8_t>(engine_.Reg(UC_ARM_REG_BASEPRI))));
    } else {
      msplim_ = engine_.Reg(CoreRegister(first & 0xFU)) & ~7U;
    }
  }
  if (layout_.main_function && address == *layout_.main_function && !main_checked_) {
    main_checked_ = true;
    if (!scb_.FpuFullAccess()) {
      SetFault(CheckFault("FPU not enabled when " + options_.main_function + " is entered: CPACR " +
                              Hex(scb_.Cpacr()) + " (CP10 and CP11 need full access)",
                          static_cast<uint32_t>(address)));
      return true;
    }
    if (options_.on_main) {
      options_.on_main(memory_);
    }
  }
  return !breakpoints_.empty() && HaltHere(address);
}

uint64_t CortexM33::OnMmioRead(uc_engine*, uint64_t offset, unsigned size, void* window) {
  auto& w = *static_cast<MmioWindow*>(window);
  uint32_t value = 0;
  w.core->BusAccess(false, w.base + static_cast<uint32_t>(offset), size, value);
  return value;
}

void CortexM33::OnMmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                            void* window) {
  auto& w = *static_cast<MmioWindow*>(window);
  auto v = static_cast<uint32_t>(value);
  w.core->BusAccess(true, w.base + static_cast<uint32_t>(offset), size, v);
}

void CortexM33::BusAccess(bool write, uint32_t address, unsigned size, uint32_t& value) {
  if (fault_) {
    return;
  }
  SyncTimeline();  // the models see the time of this very instruction
  idle_.Progress();
  woke_progress_ = true;
  if (peripheral_watch_) {
    WatchHit(write, address, size);
  }
  const Access access = write ? bus_.Write(address, size, value) : bus_.Read(address, size, value);
  if (write || access != Access::kOk) {
    poll_.Forget();
  } else {
    PolledRead(address, size, value);
  }
  // Status polls are most of the accesses: a read that scheduled nothing keeps the slice (changes
  // of the interrupt lines and of the clock poke by themselves).
  if (write || timeline_.NextEventTime() != slice_event_) {
    Poke();
  }
  for (CoreObserver* o : observers_) {
    o->OnBusAccess(BusEvent{Now(), pc_, address, size, write, value, access});
  }
  if (access == Access::kOk) {
    return;
  }
  const Bus::Mapping* m = bus_.Find(address);
  std::string why = m == nullptr                    ? "no model covers it"
                    : access == Access::kNoRegister ? "no " + m->name + " register answers it"
                                                    : m->name + " does not model it";
  if (write) {
    why += " (value " + Hex(value) + ")";
  }
  SetFault(AccessFault(write, size, address, why, pc_));
  RequestStop();
}

// A read that repeats the last one with nothing in between may be a pass of a polling loop at a
// fixed point: the state at it is compared with the state at the previous one.
void CortexM33::PolledRead(uint32_t address, unsigned size, uint32_t value) {
  if (!poll_.Repeats(RegisterPoll::Read{pc_, address, size, value})) {
    return;
  }
  const Nanos holds = bus_.HoldsUntil(address, size);
  std::optional<RegisterPoll::State> state = holds > Now() ? PollState() : std::nullopt;
  if (!state) {
    poll_.GiveUp();
  } else if (poll_.Settles(std::move(*state), CycleNow(), holds, NextWakeCycle())) {
    attention_ = 0;  // the slice ends before the next instruction, and the jump is made there
  }
}

// The core's registers, the main stack and the rest of the SRAM whose stores no hook sees; nullopt
// when the stack in use is not the main stack the layout knows.
std::optional<RegisterPoll::State> CortexM33::PollState() const {
  if (!layout_.stack) {
    return std::nullopt;
  }
  const auto core = engine_.Regs<22>(
      {UC_ARM_REG_R0,      UC_ARM_REG_R1,      UC_ARM_REG_R2,        UC_ARM_REG_R3,
       UC_ARM_REG_R4,      UC_ARM_REG_R5,      UC_ARM_REG_R6,        UC_ARM_REG_R7,
       UC_ARM_REG_R8,      UC_ARM_REG_R9,      UC_ARM_REG_R10,       UC_ARM_REG_R11,
       UC_ARM_REG_R12,     UC_ARM_REG_SP,      UC_ARM_REG_LR,        UC_ARM_REG_XPSR,
       UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL,
       UC_ARM_REG_PSP,     UC_ARM_REG_FPSCR});
  const uint32_t sp = core[13];
  if (sp < layout_.stack->base || sp > layout_.stack->top) {
    return std::nullopt;
  }
  RegisterPoll::State state;
  state.registers.assign(core.begin(), core.end());
  for (int d = 0; d < 16; ++d) {
    state.registers.push_back(engine_.Reg64(UC_ARM_REG_D0 + d));
  }
  const MemoryRegion& sram = memory_.Sram();
  const auto add = [&](uint32_t begin, uint32_t end) {
    state.memory.insert(state.memory.end(), sram.bytes.begin() + (begin - sram.base),
                        sram.bytes.begin() + (end - sram.base));
  };
  add(layout_.stack->base, layout_.stack->top);
  for (const auto& [begin, end] : engine_.WritablePages()) {
    add(begin, end);
  }
  return state;
}

// ----- exceptions

std::string CortexM33::FaultName(int number) const {
  const char* name = number == exc::kMemManage     ? "MemManage"
                     : number == exc::kBusFault    ? "BusFault"
                     : number == exc::kUsageFault  ? "UsageFault"
                     : number == exc::kSecureFault ? "SecureFault"
                                                   : "HardFault";
  if (number == exc::kHardFault) {
    return name;
  }
  const bool taken =
      exceptions_.Enabled(number) && exceptions_.GroupPriority(exceptions_.Priority(number)) <
                                         exceptions_.ExecutionPriority(Masks());
  return taken ? name : std::string("HardFault (escalated ") + name + ")";
}

void CortexM33::RaiseFault(int number, const std::string& what, uint32_t cfsr_bits,
                           uint32_t stacked_pc, std::optional<uint32_t> address) {
  const std::string name = FaultName(number);
  const bool escalated = number != exc::kHardFault && name.rfind("HardFault", 0) == 0;
  scb_.RecordFault(cfsr_bits, escalated ? scb::hfsr::kForced : 0U, address.value_or(0));
  SetFault(ExceptionFault(name, what, stacked_pc, address));
}

void CortexM33::SetFault(Fault fault) {
  if (!fault_) {
    fault_ = std::move(fault);
  }
}

void CortexM33::RaiseSvc() {
  // SVC is synchronous: when SVCall cannot pre-empt at once the core escalates to HardFault.
  const int priority = exceptions_.GroupPriority(exceptions_.Priority(exc::kSvCall));
  if (priority >= exceptions_.ExecutionPriority(Masks())) {
    scb_.RecordFault(0, scb::hfsr::kForced, 0);
    RaiseFault(exc::kHardFault, "SVC while SVCall cannot be taken", 0, resume_ & ~1U);
    return;
  }
  exceptions_.SetPending(exc::kSvCall, true);
}

// The architecture's ExceptionEntry: the frame pushed on the current stack, then the exception
// taken (its handler's registers and address).
void CortexM33::ExceptionEntry(int number, uint32_t return_address) {
  // The frame's core registers, CONTROL and SP in one call: IPSR is xPSR's.
  const auto regs =
      engine_.Regs<9>({UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12,
                       UC_ARM_REG_LR, UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL, UC_ARM_REG_SP});
  const uint32_t ipsr = regs[6] & psr::kIpsr.Mask();
  const uint32_t control = regs[7];
  const uint32_t sp = regs[8];
  // Thread mode on the process stack: the frame goes there, the handler runs on the main stack.
  // The process stack's limit is Unicorn's to enforce (PSPLIM is not shadowed).
  const bool process = ipsr == 0 && (control & control::kSpsel) != 0;
  const bool fp = (control & control::kFpca) != 0;
  if (const std::optional<Pushed> pushed =
          PushStack(number, return_address, std::span(regs).first<7>(), sp, fp, process)) {
    ExceptionTaken(number, *pushed, ipsr, control);
  }
}

std::optional<CortexM33::Pushed> CortexM33::PushStack(int number, uint32_t return_address,
                                                      std::span<const uint32_t, 7> core,
                                                      uint32_t sp, bool fp, bool process) {
  const uint32_t stacked_pc = return_address & ~1U;
  const FramePlacement place = PlaceFrame(sp, fp);
  if (!process && place.address < msplim_) {
    RaiseFault(exc::kUsageFault,
               "stack overflow while stacking exception " + std::to_string(number) + ", frame at " +
                   Hex(place.address) + " below MSPLIM " + Hex(msplim_),
               scb::cfsr::kStkOf, stacked_pc);
    return std::nullopt;
  }
  // Lazy stacking leaves the FP part of the frame to the handler's first FP instruction.
  const bool lazy = fp && fp_.LazyStacking();
  const FrameContext context = FrameOf(core, stacked_pc, fp && !lazy);
  const FrameImage words = EncodeFrame(context, place.realigned);
  const uint32_t count = FrameWords(fp && !lazy);
  if (!memory_.WriteWords(place.address, std::span(words).first(count))) {
    // The words below the first one outside SRAM are stacked, as the chip stacks them.
    for (uint32_t i = 0; i < count; ++i) {
      if (!memory_.Write32(place.address + 4 * i, words[i])) {
        RaiseFault(exc::kBusFault, "stacking outside SRAM", scb::cfsr::kStkErr, stacked_pc,
                   place.address + 4 * i);
        return std::nullopt;
      }
    }
  }
  return Pushed{place.address, context.xpsr, stacked_pc, fp, lazy, process};
}

void CortexM33::ExceptionTaken(int number, const Pushed& pushed, uint32_t ipsr, uint32_t control) {
  uint32_t vector = 0;
  const uint32_t slot = scb_.Vtor() + 4U * static_cast<uint32_t>(number);
  const uint32_t stacked_pc = pushed.return_address;
  if (!memory_.Read32(slot, vector)) {
    scb_.RecordFault(0, scb::hfsr::kVectTbl, 0);
    SetFault(ExceptionFault("HardFault", "vector table read failed", stacked_pc, slot));
    return;
  }
  if ((vector & 1U) == 0) {
    RaiseFault(exc::kUsageFault,
               "vector of exception " + std::to_string(number) + " without the Thumb bit",
               scb::cfsr::kInvState, stacked_pc, vector);
    return;
  }
  if (pushed.lazy) {
    fp_.DeferSave(pushed.frame + 4 * kBasicFrameWords, LazyState(ipsr, control));
  }
  const uint32_t exc_return = EncodeExcReturn(ipsr == 0, pushed.fp, pushed.process);
  const uint32_t xpsr = (pushed.xpsr & kApsrBits) | psr::kThumb | static_cast<uint32_t>(number);
  const uint32_t handler_control = control & ~(control::kFpca | control::kSfpa | control::kSpsel);
  // Unicorn keeps the stack pointer in use in SP and the other one aside, and swaps them as the
  // mode changes: SP is written (the process stack's, when that is in use) before xPSR enters
  // Handler mode, and CONTROL.SPSEL cleared there moves nothing.
  if (handler_control == control) {
    engine_.SetRegs<3>({UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR},
                       {pushed.frame, exc_return, xpsr});
  } else {
    engine_.SetRegs<4>({UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL},
                       {pushed.frame, exc_return, xpsr, handler_control});
  }
  resume_ = vector;
  exceptions_.Activate(number);
  Progress();
  ++stats_.exceptions;
  if (options_.on_exception) {
    options_.on_exception(number);
  }
}

std::optional<FrameContext> CortexM33::PopStack(uint32_t sp, bool fp, bool& realigned) {
  FrameImage words{};
  const uint32_t count = FrameWords(fp);
  if (!memory_.ReadWords(sp, std::span(words).first(count))) {
    for (uint32_t i = 0; i < count; ++i) {  // a frame that is not all in SRAM, word by word
      if (!memory_.Read32(sp + 4 * i, words[i])) {
        RaiseFault(exc::kBusFault, "unstacking outside SRAM", scb::cfsr::kUnstkErr, pc_,
                   sp + 4 * i);
        return std::nullopt;
      }
    }
  }
  return DecodeFrame(words, fp, realigned);
}

void CortexM33::ExceptionReturn(uint32_t exc_return) {
  const ExcReturn how = DecodeExcReturn(exc_return);
  const auto [ipsr_value, sp, control_value, faultmask_value] =
      engine_.Regs<4>({UC_ARM_REG_IPSR, UC_ARM_REG_SP, UC_ARM_REG_CONTROL, UC_ARM_REG_FAULTMASK});
  const auto ipsr = static_cast<int>(ipsr_value & psr::kIpsr.Mask());
  const auto invalid = [&](const std::string& why) {
    RaiseFault(exc::kUsageFault, "exception return with " + Hex(exc_return) + ": " + why,
               scb::cfsr::kInvPc, pc_);
  };
  if (!how.valid) {
    invalid("not an EXC_RETURN value of this core");
    return;
  }
  if (how.process_stack && !how.to_thread) {
    invalid("return to Handler mode on the process stack");
    return;
  }
  if (ipsr == 0 || !exceptions_.Active(ipsr)) {
    invalid("exception " + std::to_string(ipsr) + " is not active");
    return;
  }
  exceptions_.Deactivate(ipsr);
  if (!how.to_thread && exceptions_.ActiveCount() == 0) {
    invalid("return to Handler mode with no exception left active");
    return;
  }
  // In Handler mode the process stack's pointer is the one Unicorn keeps aside, read as PSP.
  const uint32_t frame = how.process_stack ? engine_.Reg(UC_ARM_REG_PSP) : sp;
  bool realigned = false;
  const std::optional<FrameContext> popped = PopStack(frame, how.fp, realigned);
  if (!popped) {
    return;
  }
  // A lazy save still pending: the handler never used the FPU, the registers are the frame's.
  const bool fp_saved = how.fp && !fp_.LazyPending();
  if (how.fp) {
    fp_.EndLazy();
  }
  FrameContext context = *popped;
  context.fp = fp_saved;
  const bool stacked_thread = (context.xpsr & psr::kIpsr.Mask()) == 0;
  if (stacked_thread != how.to_thread) {
    invalid("the stacked xPSR does not match the mode returned to");
    return;
  }
  const uint32_t control = (control_value & ~(control::kFpca | control::kSfpa | control::kSpsel)) |
                           (how.fp ? control::kFpca | control::kSfpa : 0U) |
                           (how.process_stack ? control::kSpsel : 0U);
  // Every return but NMI's clears FAULTMASK: a fault handler that set it does not leave it set.
  const uint32_t faultmask = ipsr == exc::kNmi ? faultmask_value : 0U;
  const uint32_t after = StackAfterPop(frame, how.fp, realigned);
  if (how.process_stack) {
    engine_.SetReg(UC_ARM_REG_PSP, after);  // in Handler mode: the pointer aside
  }
  // CONTROL and FAULTMASK are written only when they change: each write costs Unicorn a mode check.
  Restore(context, how.process_stack ? sp : after,
          control != control_value ? std::optional(control) : std::nullopt,
          faultmask != faultmask_value ? std::optional(faultmask) : std::nullopt);
  resume_ = (context.return_address & ~1U) | ((context.xpsr & psr::kThumb) != 0 ? 1U : 0U);
  Progress();
  // SLEEPONEXIT: back in Thread mode the core sleeps at once, as if the thread had reached a WFI
  // (the next exception then finds the frame it would have tail-chained from).
  if (how.to_thread && (scb_.Scr() & scb::scr::kSleepOnExit) != 0) {
    slice_ = Slice::kAsleep;
    asleep_on_exit_ = true;
  }
  if (options_.on_exception_return) {
    SyncTimeline();  // the board sees the time of the return
    options_.on_exception_return(ipsr);
  }
}

}  // namespace emu
