#include "nvic.h"

#include <algorithm>

namespace sim {

void Nvic::Connect(const Vector& vector) {
  const auto at = std::find_if(table_.begin(), table_.end(),
                               [&](const Entry& e) { return e.vector.irq > vector.irq; });
  table_.insert(at, Entry{vector, false});
}

void Nvic::Reset() {
  for (Entry& e : table_) {
    e.pending = false;
  }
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
  const int exception = 16 + static_cast<int>(irq);
  return irq < 0 ? core_.at(static_cast<size_t>(exception))
                 : peripheral_.at(static_cast<size_t>(irq));
}

void Nvic::SetPending(IRQn_Type irq) {
  for (Entry& e : table_) {
    if (e.vector.irq == irq) {
      e.pending = true;
    }
  }
}

bool Nvic::Raised(const Entry& e) const {
  if (e.vector.source == nullptr) {
    return e.pending;
  }
  return Line(e.vector.irq).enabled && e.vector.source->Requesting();
}

const Nvic::Vector* Nvic::Next() const {
  if (primask_) {
    return nullptr;
  }
  int best = active_priority_;
  const Vector* chosen = nullptr;
  // In exception-number order, so only a strictly better priority displaces an earlier entry.
  for (const Entry& e : table_) {
    if (Raised(e) && Priority(e.vector.irq) < best) {
      best = Priority(e.vector.irq);
      chosen = &e.vector;
    }
  }
  return chosen;
}

void Nvic::Run(const Vector& vector) {
  for (Entry& e : table_) {
    if (&e.vector == &vector) {
      e.pending = false;
    }
  }
  const int interrupted = active_priority_;
  active_priority_ = Priority(vector.irq);
  vector.handler();
  active_priority_ = interrupted;
}

bool Nvic::PeripheralRequesting() const {
  return std::any_of(table_.begin(), table_.end(),
                     [this](const Entry& e) { return e.vector.source != nullptr && Raised(e); });
}

}  // namespace sim
