#include "Emulator/cpu/scb.h"

namespace emu {

namespace {

// The system handler priority slots that exist: byte n of SHPR1-3 is exception 4 + n.
bool HasPrioritySlot(int number) {
  return number == exc::kMemManage || number == exc::kBusFault || number == exc::kUsageFault ||
         number == exc::kSecureFault || number == exc::kSvCall || number == exc::kDebugMonitor ||
         number == exc::kPendSv || number == exc::kSysTick;
}

bool IsShpr(uint32_t offset) { return offset >= scb::kShpr1 && offset < scb::kShpr3 + 4; }

int ShprException(uint32_t offset) {
  return exc::kMemManage + static_cast<int>(offset - scb::kShpr1);
}

// SHCSR bits that mirror an exception's active or pending state.
struct StateBit {
  uint32_t bit;
  int number;
  bool active;  // false: the pending state
};
constexpr StateBit kShcsrState[] = {
    {scb::shcsr::kMemFaultAct, exc::kMemManage, true},
    {scb::shcsr::kBusFaultAct, exc::kBusFault, true},
    {scb::shcsr::kHardFaultAct, exc::kHardFault, true},
    {scb::shcsr::kUsgFaultAct, exc::kUsageFault, true},
    {scb::shcsr::kSvCallAct, exc::kSvCall, true},
    {scb::shcsr::kMonitorAct, exc::kDebugMonitor, true},
    {scb::shcsr::kPendSvAct, exc::kPendSv, true},
    {scb::shcsr::kSysTickAct, exc::kSysTick, true},
    {scb::shcsr::kUsgFaultPended, exc::kUsageFault, false},
    {scb::shcsr::kMemFaultPended, exc::kMemManage, false},
    {scb::shcsr::kBusFaultPended, exc::kBusFault, false},
    {scb::shcsr::kSvCallPended, exc::kSvCall, false},
};
struct EnableBit {
  uint32_t bit;
  int number;
};
constexpr EnableBit kShcsrEnables[] = {{scb::shcsr::kMemFaultEna, exc::kMemManage},
                                       {scb::shcsr::kBusFaultEna, exc::kBusFault},
                                       {scb::shcsr::kUsgFaultEna, exc::kUsageFault}};

constexpr uint32_t kCcrWritable =
    scb::ccr::kUserSetMPend | scb::ccr::kBfhfnmign | scb::ccr::kStkOfHfnmign;
constexpr uint32_t kCcrTraps = scb::ccr::kUnalignTrp | scb::ccr::kDiv0Trp;

}  // namespace

Scb::Scb(ExceptionState& state, std::function<uint32_t()> ipsr, uint32_t vtor_at_reset)
    : state_(state), ipsr_(std::move(ipsr)), vtor_at_reset_(vtor_at_reset) {
  Reset();
}

void Scb::Reset() {
  vtor_ = vtor_at_reset_;
  ccr_ = scb::ccr::kResetValue;
  scr_ = cfsr_ = hfsr_ = mmfar_ = bfar_ = cpacr_ = 0;
}

uint32_t Scb::Icsr() const {
  using namespace scb::icsr;
  const uint32_t active = ipsr_();
  uint32_t value = kVectActive.Put(active) | kVectPending.Put(state_.HighestPending());
  if (state_.ActiveCount() <= 1) {
    value |= kRetToBase;
  }
  for (int n = exc::kFirstIrq; n < kExceptionCount; ++n) {
    if (state_.Pending(n)) {
      value |= kIsrPending;
      break;
    }
  }
  value |= state_.Pending(exc::kSysTick) ? kPendStSet : 0U;
  value |= state_.Pending(exc::kPendSv) ? kPendSvSet : 0U;
  value |= state_.Pending(exc::kNmi) ? kPendNmiSet : 0U;
  return value;
}

Access Scb::WriteIcsr(uint32_t value) {
  using namespace scb::icsr;
  struct Pair {
    uint32_t set;
    uint32_t clear;
    int number;
  };
  constexpr Pair kPairs[] = {{kPendStSet, kPendStClr, exc::kSysTick},
                             {kPendSvSet, kPendSvClr, exc::kPendSv},
                             {kPendNmiSet, kPendNmiClr, exc::kNmi}};
  for (const Pair& p : kPairs) {
    if ((value & p.set) != 0 && (value & p.clear) != 0) {
      return Access::kNotModelled;  // setting and clearing at once is unpredictable
    }
  }
  for (const Pair& p : kPairs) {
    if ((value & p.set) != 0) {
      state_.SetPending(p.number, true);
    } else if ((value & p.clear) != 0) {
      state_.SetPending(p.number, false);
    }
  }
  return Access::kOk;
}

Access Scb::WriteAircr(uint32_t value) {
  using namespace scb::aircr;
  if (kVectKeyField.Get(value) != kVectKeyWrite) {
    return Access::kOk;  // without the key the write is ignored
  }
  const uint32_t modelled = kVectKeyField.Mask() | kPrigroup.Mask();
  if ((value & ~modelled) != 0) {
    return Access::kNotModelled;  // reset requests, VECTCLRACTIVE, the security bits
  }
  state_.SetPriorityGrouping(kPrigroup.Get(value));
  return Access::kOk;
}

Access Scb::WriteCcr(uint32_t value) {
  if ((value & kCcrTraps) != 0) {
    return Access::kNotModelled;
  }
  ccr_ = scb::ccr::kResetValue | (value & kCcrWritable);
  return Access::kOk;
}

uint32_t Scb::Shcsr() const {
  uint32_t value = 0;
  for (const StateBit& s : kShcsrState) {
    const bool on = s.active ? state_.Active(s.number) : state_.Pending(s.number);
    value |= on ? s.bit : 0U;
  }
  for (const EnableBit& e : kShcsrEnables) {
    value |= state_.Enabled(e.number) ? e.bit : 0U;
  }
  return value;
}

Access Scb::WriteShcsr(uint32_t value) {
  uint32_t state_bits = 0;
  for (const StateBit& s : kShcsrState) {
    state_bits |= s.bit;
  }
  if ((value & state_bits) != (Shcsr() & state_bits)) {
    return Access::kNotModelled;
  }
  for (const EnableBit& e : kShcsrEnables) {
    state_.SetEnabled(e.number, (value & e.bit) != 0);
  }
  return Access::kOk;
}

uint32_t Scb::ShprWord(uint32_t offset) const {
  uint32_t value = 0;
  for (uint32_t byte = 0; byte < 4; ++byte) {
    const int n = ShprException(offset + byte);
    if (HasPrioritySlot(n)) {
      value |= static_cast<uint32_t>(state_.Priority(n)) << (8 * byte);
    }
  }
  return value;
}

Access Scb::ReadWord(uint32_t offset, uint32_t& value) const {
  switch (offset) {
    case scb::kCpuid:
      value = scb::kCpuidValue;
      return Access::kOk;
    case scb::kIcsr:
      value = Icsr();
      return Access::kOk;
    case scb::kVtor:
      value = vtor_;
      return Access::kOk;
    case scb::kAircr:
      value = scb::aircr::kVectKeyField.Put(scb::aircr::kVectKeyRead) |
              scb::aircr::kPrigroup.Put(state_.PriorityGrouping());
      return Access::kOk;
    case scb::kScr:
      value = scr_;
      return Access::kOk;
    case scb::kCcr:
      value = ccr_;
      return Access::kOk;
    case scb::kShcsr:
      value = Shcsr();
      return Access::kOk;
    case scb::kCfsr:
      value = cfsr_;
      return Access::kOk;
    case scb::kHfsr:
      value = hfsr_;
      return Access::kOk;
    case scb::kMmfar:
      value = mmfar_;
      return Access::kOk;
    case scb::kBfar:
      value = bfar_;
      return Access::kOk;
    case scb::kCpacr:
      value = cpacr_;
      return Access::kOk;
    default:
      return Access::kNoRegister;
  }
}

Access Scb::WriteWord(uint32_t offset, uint32_t value) {
  switch (offset) {
    case scb::kIcsr:
      return WriteIcsr(value);
    case scb::kVtor:
      vtor_ = value & scb::vtor::kTblOffMask;
      return Access::kOk;
    case scb::kAircr:
      return WriteAircr(value);
    case scb::kScr:
      scr_ = value & scb::scr::kWritable;
      return Access::kOk;
    case scb::kCcr:
      return WriteCcr(value);
    case scb::kShcsr:
      return WriteShcsr(value);
    case scb::kCfsr:
      cfsr_ &= ~value;
      return Access::kOk;
    case scb::kHfsr:
      hfsr_ &= ~value;
      return Access::kOk;
    case scb::kMmfar:
      mmfar_ = value;
      return Access::kOk;
    case scb::kBfar:
      bfar_ = value;
      return Access::kOk;
    case scb::kCpacr:
      cpacr_ = value & scb::cpacr::kFpuFullAccess;
      return Access::kOk;
    default:
      return Access::kNoRegister;  // CPUID is read-only
  }
}

Access Scb::Read(uint32_t offset, unsigned size, uint32_t& value) {
  if (IsShpr(offset)) {
    if (offset % size != 0) {
      return Access::kNoRegister;
    }
    value = ExtractSubword(ShprWord(offset & ~3U), offset, size);
    return Access::kOk;
  }
  if (!IsWordAccess(offset, size)) {
    return Access::kNoRegister;
  }
  return ReadWord(offset, value);
}

Access Scb::Write(uint32_t offset, unsigned size, uint32_t value) {
  if (IsShpr(offset)) {
    if (offset % size != 0) {
      return Access::kNoRegister;
    }
    for (uint32_t byte = 0; byte < size; ++byte) {
      const int n = ShprException(offset + byte);
      if (HasPrioritySlot(n)) {
        state_.SetPriority(n, static_cast<uint8_t>(value >> (8 * byte)));
      }
    }
    return Access::kOk;
  }
  if (!IsWordAccess(offset, size)) {
    return Access::kNoRegister;
  }
  return WriteWord(offset, value);
}

void Scb::RecordFault(uint32_t cfsr_bits, uint32_t hfsr_bits, uint32_t address) {
  cfsr_ |= cfsr_bits;
  hfsr_ |= hfsr_bits;
  if ((cfsr_bits & scb::cfsr::kMmarValid) != 0) {
    mmfar_ = address;
  }
  if ((cfsr_bits & scb::cfsr::kBfarValid) != 0) {
    bfar_ = address;
  }
}

void Scb::ListRegisters(uint32_t base, const std::string& name,
                        std::vector<RegisterValue>& out) const {
  struct Row {
    const char* reg;
    uint32_t offset;
  };
  constexpr Row kRows[] = {{"CPUID", scb::kCpuid}, {"ICSR", scb::kIcsr},   {"VTOR", scb::kVtor},
                           {"AIRCR", scb::kAircr}, {"SCR", scb::kScr},     {"CCR", scb::kCcr},
                           {"SHPR1", scb::kShpr1}, {"SHPR2", scb::kShpr2}, {"SHPR3", scb::kShpr3},
                           {"SHCSR", scb::kShcsr}, {"CFSR", scb::kCfsr},   {"HFSR", scb::kHfsr},
                           {"MMFAR", scb::kMmfar}, {"BFAR", scb::kBfar},   {"CPACR", scb::kCpacr}};
  for (const Row& row : kRows) {
    uint32_t value = 0;
    if (IsShpr(row.offset)) {
      value = ShprWord(row.offset);
    } else {
      (void)ReadWord(row.offset, value);
    }
    out.push_back({base + row.offset, value, name + "." + row.reg});
  }
}

}  // namespace emu
