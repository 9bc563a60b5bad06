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

// MSR MSPLIM, Rn: 0xF38n 0x880A.
bool IsMsplimWrite(uint16_t first, uint16_t second) {
  return (first & 0xFFF0) == 0xF380 && second == 0x880A;
}

// MRS Rd, BASEPRI: 0xF3EF 0x8d11.
bool IsBasepriRead(uint16_t first, uint16_t second) {
  return first == 0xF3EF && (second & 0xF0FF) == 0x8011;
}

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
      nvic_(exceptions_),
      stir_(exceptions_),
      scb_(
          exceptions_, [this] { return Reg(UC_ARM_REG_IPSR) & psr::kIpsr.Mask(); },
          Memory::kFlashBase),
      systick_(
          exceptions_, [this] { return CycleNow(); }, [this] { Poke(); }),
      clock_(timeline.Now(), options_.core_hz),
      windows_{MmioWindow{this, kPeripheralBase, kPeripheralSize},
               MmioWindow{this, scs::kPpbBase, scs::kPpbSize}} {
  bus_.Attach(systick::kBase, systick::kSize, "SysTick", systick_);
  bus_.Attach(nvic::kBase, nvic::kSize, "NVIC", nvic_);
  bus_.Attach(scb::kBase, scb::kSize, "SCB", scb_);
  bus_.Attach(stir::kAddress, 4, "STIR", stir_);
  bus_.Attach(fp::kBase, fp::kSize, "FP", fp_);
  exceptions_.OnChange([this] { Poke(); });

  if (const auto tick = image_.Address(options_.tick_function)) {
    tick_function_ = *tick;
    Watch(tick_function_);
  }
  main_function_ = image_.Address(options_.main_function);
  if (main_function_) {
    Watch(*main_function_);
  }
  LoadImage();
  MarkItBlocks();
  for (uint32_t site : register_sites_) {
    Watch(site);
  }
  Reset();
}

CortexM33::~CortexM33() {
  if (uc_ != nullptr) {
    uc_close(uc_);
  }
}

void CortexM33::LoadImage() {
  std::vector<std::pair<uint32_t, uint32_t>> sram_ranges;
  const std::vector<uint8_t>& flash = image_.Flash();
  for (const LoadSegment& s : image_.Segments()) {
    if (memory_.Sram().Contains(s.address, s.mem_size)) {
      sram_ranges.emplace_back(s.address, s.address + s.mem_size);
    }
    // The loader has placed the contents in flash.
    const std::size_t at = s.file_size == 0 ? 0 : s.load_address - Memory::kFlashBase;
    for (std::size_t i = at; i + 3 < at + s.file_size; i += 2) {
      const uint16_t first = static_cast<uint16_t>(flash[i] | flash[i + 1] << 8);
      const uint16_t second = static_cast<uint16_t>(flash[i + 2] | flash[i + 3] << 8);
      if (IsMsplimWrite(first, second) || IsBasepriRead(first, second)) {
        register_sites_.push_back(Memory::kFlashBase + static_cast<uint32_t>(i));
      }
    }
  }
  CopyImageToFlash();
  const auto base = image_.Address(options_.stack_base_symbol);
  const auto top = image_.Address(options_.stack_top_symbol);
  uint32_t initial_sp = 0;
  (void)memory_.Read32(Memory::kFlashBase, initial_sp);
  if (base) {
    stack_ = StackRegion{*base, top ? *top : initial_sp};
    // The symbols come from the file: wrong ones make it no image for the chip.
    if (!IsStackRegion(memory_, *stack_)) {
      throw ImageError("the stack from " + options_.stack_base_symbol + " (" + Hex(stack_->base) +
                       ") to " + (top ? options_.stack_top_symbol : "the initial SP") + " (" +
                       Hex(stack_->top) + ") is not word-aligned SRAM");
    }
  }
  // Stores to static data count as progress for the idle-poll skip; stores to the stack do not.
  for (const auto& [begin, end] : sram_ranges) {
    if (stack_ && stack_->base < end && begin < stack_->top) {
      if (begin < stack_->base) {
        static_data_.emplace_back(begin, stack_->base);
      }
      if (stack_->top < end) {
        static_data_.emplace_back(stack_->top, end);
      }
    } else {
      static_data_.emplace_back(begin, end);
    }
  }
}

void CortexM33::CopyImageToFlash() {
  std::copy(image_.Flash().begin(), image_.Flash().end(), memory_.Flash().bytes.begin());
}

void CortexM33::AddHook(int type, void* callback, uint64_t begin, uint64_t end) {
  uc_hook handle;
  if (uc_hook_add(uc_, &handle, type, callback, this, begin, end) != UC_ERR_OK) {
    throw std::runtime_error("unicorn: cannot add a hook");
  }
}

void CortexM33::OpenEngine() {
  if (uc_ != nullptr) {
    uc_close(uc_);
    uc_ = nullptr;
  }
  if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) !=
          UC_ERR_OK ||
      uc_ctl(uc_, UC_CTL_WRITE(UC_CTL_CPU_MODEL, 1), UC_CPU_ARM_CORTEX_M33) != UC_ERR_OK ||
      // Emulation ends only when asked to: the list of exit addresses is switched on and left
      // empty (Unicorn invalidates the code at an `until` address after every uc_emu_start).
      uc_ctl_exits_enable(uc_) != UC_ERR_OK) {
    throw std::runtime_error("unicorn: cannot open a Cortex-M33");
  }
  MemoryRegion& flash = memory_.Flash();
  if (uc_mem_map_ptr(uc_, flash.base, flash.Size(), UC_PROT_READ | UC_PROT_EXEC,
                     flash.bytes.data()) != UC_ERR_OK) {
    throw std::runtime_error("unicorn: cannot map the memory");
  }
  MapSram();
  bool ok = true;
  for (MmioWindow& w : windows_) {
    ok = ok && uc_mmio_map(uc_, w.base, w.size, OnMmioRead, &w, OnMmioWrite, &w) == UC_ERR_OK;
  }
  if (!ok) {
    throw std::runtime_error("unicorn: cannot map the memory");
  }
  AddHook(UC_HOOK_CODE, reinterpret_cast<void*>(&OnCode), 1, 0);
  AddHook(UC_HOOK_INTR, reinterpret_cast<void*>(&OnInterrupt), 1, 0);
  AddHook(UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&OnInvalidInstruction), 1, 0);
  AddHook(UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&OnBadAccess), 1, 0);
}

// Stores to static data are progress for the idle-poll skip. A write hook would see them, but
// with one Unicorn takes its slow path for every load and store of the image; instead the pages
// of static data are mapped read-only and their stores seen by the protection hook (StaticStore).
void CortexM33::MapSram() {
  MemoryRegion& sram = memory_.Sram();
  uint32_t page = 0;
  if (uc_ctl_get_page_size(uc_, &page) != UC_ERR_OK || page == 0) {
    throw std::runtime_error("unicorn: no page size");
  }
  static_pages_.clear();
  for (const auto& [begin, end] : static_data_) {
    const uint32_t first = begin - (begin - sram.base) % page;
    const uint32_t last =
        std::min(sram.base + sram.Size(), end + (page - (end - sram.base) % page) % page);
    if (!static_pages_.empty() && first <= static_pages_.back().second) {
      static_pages_.back().second = std::max(static_pages_.back().second, last);
    } else {
      static_pages_.emplace_back(first, last);
    }
  }
  const auto map = [&](uint32_t from, uint32_t to, uint32_t perms) {
    if (from < to && uc_mem_map_ptr(uc_, from, to - from, perms,
                                    sram.bytes.data() + (from - sram.base)) != UC_ERR_OK) {
      throw std::runtime_error("unicorn: cannot map the memory");
    }
  };
  uint32_t at = sram.base;
  for (const auto& [first, last] : static_pages_) {
    map(at, first, UC_PROT_ALL);
    map(first, last, UC_PROT_READ | UC_PROT_EXEC);
    at = last;
  }
  map(at, sram.base + sram.Size(), UC_PROT_ALL);
}

// A store the core makes to a page of static data: true when it is one. It is made here as well,
// so that it lands whether or not Unicorn goes on to make it after the hook.
bool CortexM33::StaticStore(uint32_t address, unsigned size, uint64_t value) {
  const bool on_page = std::any_of(static_pages_.begin(), static_pages_.end(), [&](const auto& p) {
    return address >= p.first && address - p.first < p.second - p.first;
  });
  MemoryRegion& sram = memory_.Sram();
  if (!on_page || !sram.Contains(address, size)) {
    return false;
  }
  for (unsigned i = 0; i < size; ++i) {
    sram.bytes[address - sram.base + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  // As a write hook would count it: by the address the store starts at.
  if (std::any_of(static_data_.begin(), static_data_.end(),
                  [&](const auto& r) { return address >= r.first && address < r.second; })) {
    progress_ = woke_progress_ = true;
  }
  return true;
}

void CortexM33::Reset() {
  CopyImageToFlash();
  std::fill(memory_.Sram().bytes.begin(), memory_.Sram().bytes.end(), 0);
  if (stack_) {
    PaintStack(memory_, *stack_);
  }
  exceptions_.Reset();
  scb_.Reset();
  fp_.Reset();
  systick_.Reset();
  clock_ = CoreClock(timeline_.Now(), options_.core_hz);
  cycle_ = attention_ = slice_end_ = 0;
  pc_ = 0;
  running_ = stopping_ = recheck_ = watch_masks_ = false;
  stop_ = Stop::kNone;
  ended_.reset();
  slice_start_ = 0;
  limit_ = timeline_.Now();
  waiting_ = skip_ = main_checked_ = false;
  progress_ = woke_progress_ = true;
  woke_at_ = 0;
  poll_lr_ = msplim_ = 0;
  fault_.reset();
  stats_ = CoreStats{};
  OpenEngine();
  ResetRegisters();
}

void CortexM33::ResetRegisters() {
  uint32_t sp = 0;
  uint32_t entry = 0;
  (void)memory_.Read32(scb_.Vtor(), sp);
  (void)memory_.Read32(scb_.Vtor() + 4, entry);
  SetReg(UC_ARM_REG_SP, sp);
  SetReg(UC_ARM_REG_LR, 0xFFFFFFFF);
  resume_ = entry;
  pc_ = entry & ~1U;
  if ((entry & 1U) == 0) {
    RaiseFault(exc::kHardFault, "reset vector " + Hex(entry) + " without the Thumb bit",
               scb::cfsr::kInvState, pc_);
  }
}

// ----- for the models

uint64_t CortexM33::CycleNow() const { return running_ && cycle_ > 0 ? cycle_ - 1 : cycle_; }

void CortexM33::SetCoreClock(uint32_t hz) {
  clock_.SetHz(hz, cycle_);
  Poke();
}

void CortexM33::Fail(const std::string& what) {
  SetFault(CheckFault(what, pc_));
  RequestStop();
}

uint32_t CortexM33::StackHighWater() const {
  return stack_ ? emu::StackHighWater(memory_, *stack_) : 0;
}

uint32_t CortexM33::ReadRegister(int id) const { return Reg(id); }

// ----- registers

uint32_t CortexM33::Reg(int id) const {
  uint32_t value = 0;
  uc_reg_read(uc_, id, &value);
  return value;
}

void CortexM33::SetReg(int id, uint32_t value) { uc_reg_write(uc_, id, &value); }

template <std::size_t N>
std::array<uint32_t, N> CortexM33::Regs(std::array<int, N> ids) const {
  std::array<uint32_t, N> values{};
  std::array<void*, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = &values[i];
  }
  uc_reg_read_batch(uc_, ids.data(), out.data(), static_cast<int>(N));
  return values;
}

template <std::size_t N>
void CortexM33::SetRegs(std::array<int, N> ids, const std::array<uint32_t, N>& values) {
  std::array<const void*, N> in{};
  for (std::size_t i = 0; i < N; ++i) {
    in[i] = &values[i];
  }
  uc_reg_write_batch(uc_, ids.data(), const_cast<void* const*>(in.data()), static_cast<int>(N));
}

PriorityMasks CortexM33::Masks() const {
  const auto values = Regs<3>({UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK});
  return PriorityMasks{(values[0] & 1U) != 0, static_cast<uint8_t>(values[1]),
                       (values[2] & 1U) != 0};
}

FrameContext CortexM33::Capture(uint32_t return_address, bool fp) const {
  const auto core = Regs<7>({UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                             UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_XPSR});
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
      uint64_t d = 0;
      uc_reg_read(uc_, UC_ARM_REG_D0 + static_cast<int>(i / 2), &d);
      c.s[i] = static_cast<uint32_t>(d);
      c.s[i + 1] = static_cast<uint32_t>(d >> 32);
    }
    c.fpscr = Reg(UC_ARM_REG_FPSCR);
  }
  return c;
}

void CortexM33::Restore(const FrameContext& c, uint32_t sp, uint32_t control, uint32_t faultmask) {
  // xPSR last: SP (the main stack's) and CONTROL are written in Handler mode, where neither moves
  // the stack pointers; the return to Thread mode then puts the one CONTROL.SPSEL selects in SP.
  SetRegs<11>({UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12,
               UC_ARM_REG_LR, UC_ARM_REG_SP, UC_ARM_REG_CONTROL, UC_ARM_REG_FAULTMASK,
               UC_ARM_REG_XPSR_NZCVQG, UC_ARM_REG_XPSR},
              {c.r0, c.r1, c.r2, c.r3, c.r12, c.lr, sp, control, faultmask, c.xpsr, c.xpsr});
  if (c.fp) {
    for (std::size_t i = 0; i < c.s.size(); i += 2) {
      const uint64_t d = uint64_t{c.s[i]} | uint64_t{c.s[i + 1]} << 32;
      uc_reg_write(uc_, UC_ARM_REG_D0 + static_cast<int>(i / 2), &d);
    }
    SetReg(UC_ARM_REG_FPSCR, c.fpscr);
  }
}

// ----- the run loop

RunResult CortexM33::Run(Nanos limit) {
  limit_ = limit;
  for (;;) {
    if (std::optional<RunResult> result = Between()) {
      return *result;
    }
    Execute();
    if (ended_) {
      const RunResult result = *ended_;
      ended_.reset();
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
    if (cycle_ >= LimitCycle()) {
      return RunResult{Ending::kTimeLimit, std::nullopt};
    }
    if (waiting_) {
      if (const std::optional<Ending> ending = Sleep()) {
        return RunResult{*ending, std::nullopt};
      }
      continue;
    }
    if (skip_) {
      skip_ = false;
      ++stats_.idle_skips;
      const uint64_t from = cycle_;
      JumpTo(NextWakeCycle(), stats_.skipped_cycles);
      for (CoreObserver* o : observers_) {
        o->OnIdleSkip(cycle_ - from, resume_ & ~1U);
      }
      continue;
    }
    return std::nullopt;
  }
}

void CortexM33::SyncTimeline() {
  const Nanos t = std::min(Now(), limit_);
  if (t > timeline_.Now()) {
    timeline_.AdvanceTo(t);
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

void CortexM33::JumpTo(uint64_t cycle, uint64_t& counter) {
  const uint64_t target = std::min(cycle, LimitCycle());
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
  waiting_ = false;
  Enter(number, resume_);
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
    waiting_ = false;
    return std::nullopt;
  }
  const Ending parked = masked ? Ending::kFatal : Ending::kIdle;
  if (options_.wfi_parks ||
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
  stopping_ = false;
  recheck_ = true;
  attention_ = 0;
  watch_masks_ = false;
  running_ = true;
  slice_start_ = cycle_;
}

void CortexM33::EndSlice() {
  running_ = false;
  stats_.instructions += cycle_ - slice_start_;
}

uint32_t CortexM33::ThumbBit() const { return (Reg(UC_ARM_REG_XPSR) & psr::kThumb) != 0 ? 1U : 0U; }

void CortexM33::Execute() {
  StartSlice();
  const uc_err err = uc_emu_start(uc_, resume_, 0, 0, 0);
  if (stop_ == Stop::kEnded) {
    return;
  }
  EndSlice();
  const uint32_t pc = Reg(UC_ARM_REG_PC);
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
    waiting_ = true;
  } else {
    SetFault(CheckFault("emulation stopped for no known reason", pc));
  }
}

void CortexM33::Poke() {
  recheck_ = true;
  attention_ = 0;
}

void CortexM33::RequestStop() {
  stopping_ = true;
  attention_ = 0;
  if (running_) {
    uc_emu_stop(uc_);
  }
}

bool CortexM33::ExceptionDue() {
  if (!exceptions_.AnyPending()) {
    watch_masks_ = false;
    return false;
  }
  if (exceptions_.ToTake(Masks()) != 0) {
    return true;
  }
  watch_masks_ = exceptions_.ToTake(PriorityMasks{}) != 0;
  return false;
}

bool CortexM33::PollIsIdle() {
  const uint32_t lr = Reg(UC_ARM_REG_LR);
  const bool idle = options_.skip_idle_polls && !progress_ && lr == poll_lr_;
  poll_lr_ = lr;
  progress_ = false;
  return idle;
}

// Called by the instruction hook before an instruction when the slice may have to end there.
// True: stop before it.
bool CortexM33::Attention(uint64_t address) {
  if (stopping_ || (FpTrapped() && FpCheckFails(static_cast<uint32_t>(address)))) {
    return true;
  }
  if (recheck_) {
    recheck_ = false;
    slice_event_ = timeline_.NextEventTime();
    slice_end_ = std::min(NextWakeCycle(), LimitCycle());
    if (ExceptionDue()) {
      return true;
    }
  } else if (watch_masks_ && ExceptionDue()) {
    return true;
  }
  if (cycle_ >= slice_end_) {
    return true;
  }
  if (address == tick_function_ && PollIsIdle()) {
    skip_ = true;
    return true;
  }
  attention_ = watch_masks_ || FpTrapped() ? 0 : slice_end_;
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
  const auto [ipsr, control] = Regs<2>({UC_ARM_REG_IPSR, UC_ARM_REG_CONTROL});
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
    uc_emu_stop(uc_);
    return false;
  }
  StartSlice();
  if (resume_ == here) {
    return true;
  }
  SetReg(UC_ARM_REG_PC, resume_);  // Unicorn leaves the block and goes on there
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
  const auto [pc, xpsr] = Regs<2>({UC_ARM_REG_PC, UC_ARM_REG_XPSR});
  const uint32_t exc_return = pc | ((xpsr & psr::kThumb) != 0 ? 1U : 0U);
  EndSlice();
  ExceptionReturn(exc_return);
  Resume(exc_return);
}

void CortexM33::OnCode(uc_engine*, uint64_t address, uint32_t, void* self) {
  auto& core = *static_cast<CortexM33*>(self);
  while (core.cycle_ >= core.attention_ || core.watch_[WatchSlot(address)]) {
    const bool stopping = core.stopping_;
    if (!core.Watched(address) && !core.Attention(address)) {
      break;
    }
    if (core.stop_ == Stop::kNone) {
      core.stop_ = Stop::kAttention;
    }
    if (stopping || core.fault_ || core.stop_ != Stop::kAttention || core.MayBeInItBlock(address)) {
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
      if (!core.stopping_ && !core.fault_) {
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
                      scb::cfsr::kIaccViol | scb::cfsr::kMmarValid, pc, core.Reg(UC_ARM_REG_PC));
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
  } else if ((core.Reg(UC_ARM_REG_XPSR) & psr::kThumb) == 0) {
    core.RaiseFault(exc::kUsageFault, "branch to an address without the Thumb bit",
                    scb::cfsr::kInvState, core.pc_, core.Reg(UC_ARM_REG_PC));
  } else {
    core.RaiseFault(exc::kUsageFault, "undefined instruction", scb::cfsr::kUndefInstr,
                    core.Reg(UC_ARM_REG_PC));
  }
  return true;
}

bool CortexM33::OnBadAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value,
                            void* self) {
  auto& core = *static_cast<CortexM33*>(self);
  const auto a = static_cast<uint32_t>(address);
  const auto n = static_cast<unsigned>(size);
  if (type == UC_MEM_WRITE_PROT && core.StaticStore(a, n, static_cast<uint64_t>(value))) {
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

void CortexM33::MarkItBlocks() {
  const std::vector<uint8_t>& flash = memory_.Flash().bytes;
  it_blocks_.assign(flash.size() / 2, false);
  for (std::size_t i = 0; i < it_blocks_.size(); ++i) {
    const unsigned mask = flash[2 * i] & 0xFU;
    if (flash[2 * i + 1] != 0xBF || mask == 0) {
      continue;  // IT is 0xBFxy with a mask y of 1 to 4 instructions
    }
    const auto count = static_cast<std::size_t>(4 - std::countr_zero(mask));
    const std::size_t end = std::min(it_blocks_.size(), i + 1 + 2 * count);
    std::fill(it_blocks_.begin() + static_cast<std::ptrdiff_t>(i),
              it_blocks_.begin() + static_cast<std::ptrdiff_t>(end), true);
  }
}

bool CortexM33::MayBeInItBlock(uint64_t address) const {
  const uint64_t offset = address - Memory::kFlashBase;
  return address < Memory::kFlashBase || offset / 2 >= it_blocks_.size() || it_blocks_[offset / 2];
}

// The watched addresses that need no stop: the FPU check at main, the MSPLIM shadow and BASEPRI
// before it is read. True when the check fails and the run must end before the instruction.
bool CortexM33::Watched(uint64_t address) {
  if (std::find(register_sites_.begin(), register_sites_.end(), address) != register_sites_.end()) {
    const uint16_t first = Halfword(memory_, static_cast<uint32_t>(address));
    if (first == 0xF3EF) {
      // Unicorn keeps all eight bits of BASEPRI; the chip has only the implemented ones.
      SetReg(UC_ARM_REG_BASEPRI,
             ImplementedPriority(static_cast<uint8_t>(Reg(UC_ARM_REG_BASEPRI))));
    } else {
      msplim_ = Reg(CoreRegister(first & 0xFU)) & ~7U;
    }
  }
  if (main_function_ && address == *main_function_ && !main_checked_) {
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
  return false;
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
  progress_ = woke_progress_ = true;
  const Access access = write ? bus_.Write(address, size, value) : bus_.Read(address, size, value);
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

void CortexM33::Enter(int number, uint32_t return_address) {
  const auto [ipsr_value, control, sp] =
      Regs<3>({UC_ARM_REG_IPSR, UC_ARM_REG_CONTROL, UC_ARM_REG_SP});
  const uint32_t ipsr = ipsr_value & psr::kIpsr.Mask();
  const uint32_t stacked_pc = return_address & ~1U;
  // Thread mode on the process stack: the frame goes there, the handler runs on the main stack.
  // The process stack's limit is Unicorn's to enforce (PSPLIM is not shadowed).
  const bool process = ipsr == 0 && (control & control::kSpsel) != 0;
  const bool fp = (control & control::kFpca) != 0;
  const FramePlacement place = PlaceFrame(sp, fp);
  if (!process && place.address < msplim_) {
    RaiseFault(exc::kUsageFault,
               "stack overflow while stacking exception " + std::to_string(number) + ", frame at " +
                   Hex(place.address) + " below MSPLIM " + Hex(msplim_),
               scb::cfsr::kStkOf, stacked_pc);
    return;
  }
  // Lazy stacking leaves the FP part of the frame to the handler's first FP instruction.
  const bool lazy = fp && fp_.LazyStacking();
  const FrameContext context = Capture(stacked_pc, fp && !lazy);
  const FrameImage words = EncodeFrame(context, place.realigned);
  for (uint32_t i = 0; i < FrameWords(fp && !lazy); ++i) {
    if (!memory_.Write32(place.address + 4 * i, words[i])) {
      RaiseFault(exc::kBusFault, "stacking outside SRAM", scb::cfsr::kStkErr, stacked_pc,
                 place.address + 4 * i);
      return;
    }
  }
  uint32_t vector = 0;
  const uint32_t slot = scb_.Vtor() + 4U * static_cast<uint32_t>(number);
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
  if (lazy) {
    fp_.DeferSave(place.address + 4 * kBasicFrameWords, LazyState(ipsr, control));
  }
  const uint32_t exc_return = EncodeExcReturn(ipsr == 0, fp, process);
  const uint32_t xpsr = (context.xpsr & kApsrBits) | psr::kThumb | static_cast<uint32_t>(number);
  const uint32_t handler_control = control & ~(control::kFpca | control::kSfpa | control::kSpsel);
  // Unicorn keeps the stack pointer in use in SP and the other one aside, and swaps them as the
  // mode changes: SP is written (the process stack's, when that is in use) before xPSR enters
  // Handler mode, and CONTROL.SPSEL cleared there moves nothing.
  SetRegs<4>({UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL},
             {place.address, exc_return, xpsr, handler_control});
  resume_ = vector;
  exceptions_.Activate(number);
  progress_ = woke_progress_ = true;
  ++stats_.exceptions;
  if (options_.on_exception) {
    options_.on_exception(number);
  }
}

void CortexM33::ExceptionReturn(uint32_t exc_return) {
  const ExcReturn how = DecodeExcReturn(exc_return);
  const auto [ipsr_value, sp, control_value] =
      Regs<3>({UC_ARM_REG_IPSR, UC_ARM_REG_SP, UC_ARM_REG_CONTROL});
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
  const uint32_t frame = how.process_stack ? Reg(UC_ARM_REG_PSP) : sp;
  FrameImage words{};
  for (uint32_t i = 0; i < FrameWords(how.fp); ++i) {
    if (!memory_.Read32(frame + 4 * i, words[i])) {
      RaiseFault(exc::kBusFault, "unstacking outside SRAM", scb::cfsr::kUnstkErr, pc_,
                 frame + 4 * i);
      return;
    }
  }
  // A lazy save still pending: the handler never used the FPU, the registers are the frame's.
  const bool fp_saved = how.fp && !fp_.LazyPending();
  if (how.fp) {
    fp_.EndLazy();
  }
  bool realigned = false;
  FrameContext context = DecodeFrame(words, how.fp, realigned);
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
  const uint32_t faultmask = ipsr == exc::kNmi ? Reg(UC_ARM_REG_FAULTMASK) : 0U;
  const uint32_t popped = StackAfterPop(frame, how.fp, realigned);
  if (how.process_stack) {
    SetReg(UC_ARM_REG_PSP, popped);  // in Handler mode: the pointer aside
  }
  Restore(context, how.process_stack ? sp : popped, control, faultmask);
  resume_ = (context.return_address & ~1U) | ((context.xpsr & psr::kThumb) != 0 ? 1U : 0U);
  progress_ = woke_progress_ = true;
  if (options_.on_exception_return) {
    SyncTimeline();  // the board sees the time of the return
    options_.on_exception_return(ipsr);
  }
}

}  // namespace emu
