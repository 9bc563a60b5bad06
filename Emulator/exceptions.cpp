#include "exceptions.h"

#include <algorithm>

namespace emu {

namespace {

constexpr uint8_t kImplementedMask = static_cast<uint8_t>(0xFF << (8 - kPriorityBits));

bool AlwaysEnabled(int number) {
  return number == exc::kNmi || number == exc::kHardFault || number == exc::kSvCall ||
         number == exc::kDebugMonitor || number == exc::kPendSv || number == exc::kSysTick;
}

bool IsIrq(int number) { return number >= exc::kFirstIrq; }

}  // namespace

ExceptionState::ExceptionState() { Reset(); }

void ExceptionState::Reset() {
  enabled_.fill(false);
  pending_.fill(false);
  active_.fill(false);
  asserted_.fill(false);
  priority_.fill(0);
  prigroup_ = 0;
  for (int n = 0; n < kExceptionCount; ++n) {
    enabled_[Index(n)] = AlwaysEnabled(n);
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
  enabled_.at(Index(number)) = on;
  Changed();
}

void ExceptionState::SetPending(int number, bool on) {
  if (!Valid(number)) {
    return;
  }
  // A level-sensitive line that is still asserted keeps its interrupt pending.
  if (!on && IsIrq(number) && asserted_[Index(number)] && !active_[Index(number)]) {
    return;
  }
  pending_[Index(number)] = on;
  Changed();
}

int ExceptionState::ActiveCount() const {
  return static_cast<int>(std::count(active_.begin(), active_.end(), true));
}

void ExceptionState::SetLine(int irq, bool asserted) {
  const int number = exc::kFirstIrq + irq;
  asserted_.at(Index(number)) = asserted;
  if (asserted && !active_[Index(number)]) {
    pending_[Index(number)] = true;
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
  priority_[Index(number)] = value & kImplementedMask;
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
  for (int n = 1; n < kExceptionCount; ++n) {
    if (active_[Index(n)]) {
      highest = std::min(highest, GroupPriority(Priority(n)));
    }
  }
  int boosted = kNoPriority;
  if (masks.primask) {
    boosted = 0;
  }
  if (masks.basepri != 0) {
    boosted = std::min(boosted, GroupPriority(masks.basepri & kImplementedMask));
  }
  if (masks.faultmask) {
    boosted = exc::kHardFaultPriority;
  }
  return std::min(boosted, highest);
}

int ExceptionState::HighestPending() const {
  int best = 0;
  for (int n = exc::kNmi; n < kExceptionCount; ++n) {
    if (pending_[Index(n)] && enabled_[Index(n)] && (best == 0 || Priority(n) < Priority(best))) {
      best = n;
    }
  }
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
  pending_.at(Index(number)) = false;
  active_[Index(number)] = true;
  Changed();
}

void ExceptionState::Deactivate(int number) {
  active_.at(Index(number)) = false;
  if (IsIrq(number) && asserted_[Index(number)]) {
    pending_[Index(number)] = true;
  }
  Changed();
}

void ExceptionState::ClearAllActive() {
  active_.fill(false);
  for (int n = exc::kFirstIrq; n < kExceptionCount; ++n) {
    pending_[Index(n)] = pending_[Index(n)] || asserted_[Index(n)];
  }
  Changed();
}

}  // namespace emu
