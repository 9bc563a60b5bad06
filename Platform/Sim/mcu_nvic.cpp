#include "Platform/Sim/mcu_nvic.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

void Nvic::Connect(const Vector& vector) {
  if (count_ == kMaxVectors) {
    throw std::length_error("the vector table is full");
  }
  const auto end = table_.begin() + count_;
  const auto at =
      std::find_if(table_.begin(), end, [&](const Entry& e) { return e.vector.irq > vector.irq; });
  std::move_backward(at, end, end + 1);
  *at = Entry{vector, &Line(vector.irq)};
  ++count_;
  // Entries after the new one have moved: no state may refer to them yet.
  pending_ = 0;
  requested_ = 0;
  core_bit_ = {};
  peripheral_bit_ = {};
  for (int i = 0; i < count_; ++i) {
    const IRQn_Type irq = table_[static_cast<size_t>(i)].vector.irq;
    (irq < 0 ? core_bit_[CoreIndex(irq)] : peripheral_bit_.at(static_cast<size_t>(irq))) = 1U << i;
  }
}

void Nvic::Reset() {
  pending_ = 0;
  requested_ = 0;
  primask_ = false;
  active_priority_ = kThreadMode;
  priority_grouping_ = 0;
  core_ = {};
  peripheral_ = {};
}

NvicLine& Nvic::Line(IRQn_Type irq) {
  return const_cast<NvicLine&>(static_cast<const Nvic&>(*this).Line(irq));
}

// Core exceptions by exception number, peripheral interrupts by their number.
const NvicLine& Nvic::Line(IRQn_Type irq) const {
  return irq < 0 ? core_.at(CoreIndex(irq)) : peripheral_.at(static_cast<size_t>(irq));
}

bool Nvic::PeripheralRequesting() const {
  for (uint32_t raised = requested_; raised != 0; raised &= raised - 1) {
    if (table_[static_cast<size_t>(__builtin_ctz(raised))].line->enabled) {
      return true;
    }
  }
  return false;
}

}  // namespace sim
