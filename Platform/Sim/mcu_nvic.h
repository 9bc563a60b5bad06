// The interrupt controller of the HAL-level board: an enable bit and priorities per line, PRIMASK,
// and the vector table of the interrupts this board raises, each with the firmware handler it
// runs. Another interrupt is another entry of that table (Mcu's constructor) and a model that
// raises it by number, not an edit here.
//
// A core exception (SysTick) is pended by its model and taken once; the core exceptions have no
// enable bit here, as on the chip. A peripheral's request is level-sensitive: its model raises it
// and lowers it (SetRequest), and it is taken while raised on an enabled line. Of the interrupts
// that pre-empt the running priority the lowest priority number wins, and on equal priority the
// lower exception number (SysTick before USART1). Handlers run to completion on the caller's
// stack, nested by priority.
#ifndef SIM_MCU_NVIC_H
#define SIM_MCU_NVIC_H

#include <array>
#include <cstdint>

#include "stm32wbaxx_hal.h"

namespace sim {

struct NvicLine {
  bool enabled = false;
  uint32_t preempt = 0;
  uint32_t sub = 0;
};

class Nvic {
 public:
  // One entry of the vector table.
  struct Vector {
    IRQn_Type irq;
    void (*handler)();
  };

  // Adds an entry, before the model runs; the table stays in exception-number order. Throws
  // std::length_error beyond kMaxVectors entries.
  void Connect(const Vector& vector);
  // Power-on: every line disabled at priority 0, nothing pending or requested, PRIMASK clear.
  void Reset();

  NvicLine& Line(IRQn_Type irq);
  const NvicLine& Line(IRQn_Type irq) const;
  bool Primask() const { return primask_; }
  void SetPrimask(bool masked) { primask_ = masked; }
  uint32_t PriorityGrouping() const { return priority_grouping_; }
  void SetPriorityGrouping(uint32_t group) { priority_grouping_ = group; }

  // Marks core exception `irq` pending; missed ones collapse into one, as on the chip.
  void SetPending(IRQn_Type irq) { pending_ |= BitOf(irq); }
  // Raises or lowers peripheral interrupt `irq`'s request.
  void SetRequest(IRQn_Type irq, bool raised) {
    requested_ = raised ? requested_ | BitOf(irq) : requested_ & ~BitOf(irq);
  }

  // The entry to take now, or kNone: nothing pending or requested above the running priority,
  // or PRIMASK set. Inline: the board asks after every instant's events.
  static constexpr int kNone = -1;
  int Next() const {
    uint32_t raised = pending_ | requested_;
    if (primask_ || raised == 0) {
      return kNone;
    }
    int best = active_priority_;
    int chosen = kNone;
    // In exception-number order, so only a strictly better priority displaces an earlier entry.
    for (; raised != 0; raised &= raised - 1) {
      const int i = __builtin_ctz(raised);
      const Entry& e = table_[static_cast<size_t>(i)];
      const int priority = static_cast<int>(e.line->preempt);
      if ((e.vector.irq < 0 || e.line->enabled) && priority < best) {
        best = priority;
        chosen = i;
      }
    }
    return chosen;
  }
  const Vector& vector(int entry) const { return table_[static_cast<size_t>(entry)].vector; }
  // Takes entry `entry` (from Next): clears its pending state and runs its handler at its
  // priority.
  void Run(int entry) {
    const Entry& e = table_[static_cast<size_t>(entry)];
    pending_ &= ~(1U << entry);
    const int interrupted = active_priority_;
    active_priority_ = static_cast<int>(e.line->preempt);
    e.vector.handler();
    active_priority_ = interrupted;
  }
  // Whether a peripheral's request is raised on an enabled line, whether or not it could be
  // taken now.
  bool PeripheralRequesting() const;

 private:
  struct Entry {
    Vector vector;
    const NvicLine* line;  // its enable bit and priorities
  };
  static constexpr int kThreadMode = 256;  // below every interrupt
  static constexpr int kMaxVectors = 8;    // as many as this board has, with room to spare
  static size_t CoreIndex(IRQn_Type irq) {
    const int exception = 16 + static_cast<int>(irq);
    return static_cast<size_t>(exception);
  }
  // The bit of `irq`'s entry in pending_ and requested_; 0 for an interrupt with no entry.
  uint32_t BitOf(IRQn_Type irq) const {
    return irq < 0 ? core_bit_[CoreIndex(irq)] : peripheral_bit_[static_cast<size_t>(irq)];
  }

  std::array<Entry, kMaxVectors> table_{};  // in exception-number order
  int count_ = 0;
  uint32_t pending_ = 0;    // core exceptions pending, by entry
  uint32_t requested_ = 0;  // peripheral requests raised, by entry
  bool primask_ = false;
  int active_priority_ = kThreadMode;
  uint32_t priority_grouping_ = 0;
  std::array<NvicLine, 16> core_{};  // by exception number
  std::array<NvicLine, 128> peripheral_{};
  std::array<uint32_t, 16> core_bit_{};  // BitOf, by line, kept by Connect
  std::array<uint32_t, 128> peripheral_bit_{};
};

}  // namespace sim

#endif  // SIM_MCU_NVIC_H
