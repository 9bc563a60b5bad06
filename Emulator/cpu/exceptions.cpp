#include "Emulator/cpu/exceptions.h"

#include <algorithm>
#include <stdexcept>

namespace emu {

namespace {

bool AlwaysEnabled(int number) {
  return number == exc::kNmi || number == exc::kHardFault || number == exc::kSvCall ||
         number == exc::kDebugMonitor || number == exc::kPendSv || number == exc::kSysTick;
}

bool IsIrq(int number) { return number >= exc::kFirstIrq; }

}  // namespace

ExceptionState::ExceptionState() { Reset(); }

int ExceptionState::Checked(int number) {
  if (number < 0 || number >= kExceptionCount) {
    throw std::out_of_range("exception number " + std::to_string(number));
  }
  return number;
}

void ExceptionState::Reset() {
  enabled_.Clear();
  pending_.Clear();
  active_.Clear();
  asserted_.Clear();
  priority_.fill(0);
  prigroup_ = 0;
  for (int n = 0; n < kExceptionCount; ++n) {
    enabled_.Put(n, AlwaysEnabled(n));
  }
}

void ExceptionState::Changed() const {
  if (on_change_) {
    on_change_();
  }
}

void ExceptionState::SetEnabled(int number, bool on) {
  if (AlwaysEnabled(number) || !Valid(number)) {
    return;
  }
  enabled_.Put(number, on);
  Changed();
}

void ExceptionState::SetPending(int number, bool on) {
  if (!Valid(number)) {
    return;
  }
  // A level-sensitive line that is still asserted keeps its interrupt pending.
  if (!on && IsIrq(number) && asserted_.Has(number) && !active_.Has(number)) {
    return;
  }
  pending_.Put(number, on);
  Changed();
}

void ExceptionState::SetLine(int irq, bool asserted) {
  const int number = Checked(exc::kFirstIrq + irq);
  asserted_.Put(number, asserted);
  if (asserted && !active_.Has(number)) {
    pending_.Put(number, true);
  }
  Changed();
}

int ExceptionState::Priority(int number) const {
  switch (number) {
    case exc::kReset:
      return exc::kResetPriority;
    case exc::kNmi:
      return exc::kNmiPriority;
    case exc::kHardFault:
      return exc::kHardFaultPriority;
    default:
      return priority_.at(Index(number));
  }
}

void ExceptionState::SetPriority(int number, uint8_t value) {
  if (number < exc::kMemManage || number >= kExceptionCount) {
    return;  // the fixed priorities ignore writes
  }
  priority_[Index(number)] = ImplementedPriority(value);
  Changed();
}

void ExceptionState::SetPriorityGrouping(uint32_t prigroup) {
  prigroup_ = prigroup & 7U;
  Changed();
}

int ExceptionState::GroupPriority(int priority) const {
  if (priority < 0) {
    return priority;
  }
  const int sub_bits = static_cast<int>(prigroup_) + 1;
  return (priority >> sub_bits) << sub_bits;
}

int ExceptionState::ExecutionPriority(const PriorityMasks& masks) const {
  int highest = kNoPriority;
  active_.ForEach([&](int n) { highest = std::min(highest, GroupPriority(Priority(n))); });
  int boosted = kNoPriority;
  if (masks.primask) {
    boosted = 0;
  }
  // BASEPRI with only unimplemented bits set is zero: it masks nothing.
  if (const uint8_t basepri = ImplementedPriority(masks.basepri); basepri != 0) {
    boosted = std::min(boosted, GroupPriority(basepri));
  }
  if (masks.faultmask) {
    boosted = exc::kHardFaultPriority;
  }
  return std::min(boosted, highest);
}

int ExceptionState::HighestPending() const {
  int best = 0;
  (pending_ & enabled_).ForEach([&](int n) {
    if (best == 0 || Priority(n) < Priority(best)) {
      best = n;  // in ascending order: on equal priority the lower number stays
    }
  });
  return best;
}

int ExceptionState::ToTake(const PriorityMasks& masks) const {
  const int n = HighestPending();
  if (n == 0 || GroupPriority(Priority(n)) >= ExecutionPriority(masks)) {
    return 0;
  }
  return n;
}

void ExceptionState::Activate(int number) {
  pending_.Put(Checked(number), false);
  active_.Put(number, true);
  Changed();
}

void ExceptionState::Deactivate(int number) {
  active_.Put(Checked(number), false);
  if (IsIrq(number) && asserted_.Has(number)) {
    pending_.Put(number, true);
  }
  Changed();
}

}  // namespace emu
