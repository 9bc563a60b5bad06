// The interrupt controller of the HAL-level board: an enable bit and priorities per line, PRIMASK,
// and the vector table of the interrupts this board raises, each with the firmware handler it
// runs. Another interrupt is another entry of that table (Mcu's constructor), not an edit here.
//
// A core exception (SysTick) is pended by its model and taken once; the core exceptions have no
// enable bit here, as on the chip. A peripheral's interrupt is level-sensitive: it is taken while
// its line is enabled and its source requests it, and the handler removes the cause. Of the
// interrupts that pre-empt the running priority the lowest priority number wins, and on equal
// priority the lower exception number (SysTick before USART1). Handlers run to completion on the
// caller's stack, nested by priority.
#ifndef SIM_NVIC_H
#define SIM_NVIC_H

#include <array>
#include <cstdint>
#include <vector>

#include "stm32wbaxx_hal.h"

namespace sim {

struct NvicLine {
  bool enabled = false;
  uint32_t preempt = 0;
  uint32_t sub = 0;
};

// A peripheral's interrupt request line.
class InterruptSource {
 public:
  virtual ~InterruptSource() = default;
  virtual bool Requesting() const = 0;
};

class Nvic {
 public:
  // One entry of the vector table. `source` is null for a core exception.
  struct Vector {
    IRQn_Type irq;
    void (*handler)();
    const InterruptSource* source;
  };

  // Adds an entry; the table stays in exception-number order. Entries last as long as the model.
  void Connect(const Vector& vector);
  // Power-on: every line disabled at priority 0, nothing pending, PRIMASK clear.
  void Reset();

  NvicLine& Line(IRQn_Type irq);
  const NvicLine& Line(IRQn_Type irq) const;
  bool Primask() const { return primask_; }
  void SetPrimask(bool masked) { primask_ = masked; }
  uint32_t PriorityGrouping() const { return priority_grouping_; }
  void SetPriorityGrouping(uint32_t group) { priority_grouping_ = group; }

  // Marks a core exception pending; missed ones collapse into one, as on the chip.
  void SetPending(IRQn_Type irq);
  // The entry to take now, or null: none is pending or requesting above the running priority,
  // or PRIMASK is set.
  const Vector* Next() const;
  // Takes `vector`: clears its pending state and runs its handler at its priority.
  void Run(const Vector& vector);
  // Whether an enabled peripheral interrupt is requesting, whether or not it could be taken now.
  bool PeripheralRequesting() const;

 private:
  struct Entry {
    Vector vector;
    bool pending = false;
  };
  static constexpr int kThreadMode = 256;  // below every interrupt
  int Priority(IRQn_Type irq) const { return static_cast<int>(Line(irq).preempt); }
  bool Raised(const Entry& e) const;

  std::vector<Entry> table_;
  bool primask_ = false;
  int active_priority_ = kThreadMode;
  uint32_t priority_grouping_ = 0;
  std::array<NvicLine, 16> core_{};  // by exception number
  std::array<NvicLine, 128> peripheral_{};
};

}  // namespace sim

#endif  // SIM_NVIC_H
