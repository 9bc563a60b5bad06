// The exception state of the core as the Armv8-M exception model defines it: for every exception
// its enable, pending and active state and its priority, the priority grouping, and the request
// lines of the interrupts. The NVIC and SCB registers read and write it; the core takes and
// returns exceptions through it. Tail-chaining is not modelled: a pending exception is taken after
// the return, as a new entry.
#ifndef EMU_EXCEPTIONS_H
#define EMU_EXCEPTIONS_H

#include <array>
#include <bit>
#include <cstdint>
#include <functional>

#include "Emulator/wba52/chip_regs.h"

namespace emu {

constexpr int kIrqLines = static_cast<int>(wba52::irq::kLines);
constexpr int kExceptionCount = exc::kFirstIrq + kIrqLines;
// Implemented, at the top of each 8-bit priority field.
constexpr int kPriorityBits = static_cast<int>(wba52::irq::kPriorityBits);
constexpr int kNoPriority = 256;  // execution priority of Thread mode with nothing active

// A priority byte as the chip keeps it: the bits below the implemented ones read as zero.
constexpr uint8_t ImplementedPriority(uint8_t value) {
  return static_cast<uint8_t>(value & (0xFF << (8 - kPriorityBits)));
}

// The special registers that boost the execution priority.
struct PriorityMasks {
  bool primask = false;
  uint8_t basepri = 0;
  bool faultmask = false;
};

// A set of exception numbers, for scans that touch only the members.
class ExceptionSet {
 public:
  bool Has(int n) const { return (words_[Word(n)] >> Shift(n) & 1U) != 0; }
  void Put(int n, bool on) {
    const uint64_t bit = uint64_t{1} << Shift(n);
    words_[Word(n)] = on ? words_[Word(n)] | bit : words_[Word(n)] & ~bit;
  }
  bool Empty() const { return (words_[0] | words_[1]) == 0; }
  int Count() const { return std::popcount(words_[0]) + std::popcount(words_[1]); }
  void Clear() { words_ = {}; }
  ExceptionSet operator&(const ExceptionSet& o) const {
    ExceptionSet r;
    r.words_ = {words_[0] & o.words_[0], words_[1] & o.words_[1]};
    return r;
  }
  template <typename Fn>
  void ForEach(Fn fn) const {
    for (size_t w = 0; w < words_.size(); ++w) {
      for (uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
        fn(static_cast<int>(64 * w) + std::countr_zero(bits));
      }
    }
  }

 private:
  static size_t Word(int n) { return static_cast<size_t>(n) / 64; }
  static unsigned Shift(int n) { return static_cast<unsigned>(n) % 64; }
  std::array<uint64_t, 2> words_{};
};
static_assert(kExceptionCount <= 128);

class ExceptionState {
 public:
  ExceptionState();

  // Power-on reset: everything disabled, nothing pending or active, priorities 0, grouping 0.
  void Reset();

  // Called after every change that may let an exception be taken (the core then looks again).
  void OnChange(std::function<void()> fn) { on_change_ = std::move(fn); }

  static bool Valid(int number) { return number >= exc::kNmi && number < kExceptionCount; }

  // Interrupts (16 and up) and the configurable faults are enabled by software; NMI, HardFault,
  // SVCall, DebugMonitor, PendSV and SysTick always are.
  bool Enabled(int number) const { return enabled_.Has(Checked(number)); }
  void SetEnabled(int number, bool on);

  bool Pending(int number) const { return pending_.Has(Checked(number)); }
  void SetPending(int number, bool on);
  bool Active(int number) const { return active_.Has(Checked(number)); }
  int ActiveCount() const { return active_.Count(); }
  // Anything pending and enabled at all: the cheap question asked before every slice.
  bool AnyPending() const { return !(pending_ & enabled_).Empty(); }

  // An interrupt line as the peripheral drives it (level-sensitive): while asserted the interrupt
  // is pending whenever it is not active, and becomes pending again when its handler returns.
  void SetLine(int irq, bool asserted);
  bool LineAsserted(int irq) const { return asserted_.Has(Checked(exc::kFirstIrq + irq)); }

  // The 8-bit priority field, implemented bits only (the fixed priorities are negative).
  int Priority(int number) const;
  void SetPriority(int number, uint8_t value);
  // AIRCR.PRIGROUP: the fields' bits above bit PRIGROUP are the group (pre-emption) priority.
  uint32_t PriorityGrouping() const { return prigroup_; }
  void SetPriorityGrouping(uint32_t prigroup);
  int GroupPriority(int priority) const;

  // The execution priority: the highest group priority of the active exceptions, boosted by the
  // masks; kNoPriority when nothing is active and nothing masks.
  int ExecutionPriority(const PriorityMasks& masks) const;
  // The enabled pending exception that comes first (lowest priority value, then lowest number),
  // or 0 when none is pending.
  int HighestPending() const;
  // The exception to take now, or 0: the first pending one when it pre-empts the execution
  // priority.
  int ToTake(const PriorityMasks& masks) const;

  // Entry: pending cleared, active set. Return: active cleared (an asserted line pends again).
  void Activate(int number);
  void Deactivate(int number);

 private:
  static size_t Index(int number) { return static_cast<size_t>(number); }
  static int Checked(int number);
  void Changed() const;

  ExceptionSet enabled_;
  ExceptionSet pending_;
  ExceptionSet active_;
  ExceptionSet asserted_;
  std::array<uint8_t, kExceptionCount> priority_{};
  uint32_t prigroup_ = 0;
  std::function<void()> on_change_;
};

}  // namespace emu

#endif  // EMU_EXCEPTIONS_H
