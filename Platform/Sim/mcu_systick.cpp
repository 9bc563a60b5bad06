#include "Platform/Sim/mcu_systick.h"

namespace sim {

SysTick::SysTick(Scheduler& scheduler, Nvic& nvic)
    : Timer(scheduler), scheduler_(scheduler), nvic_(nvic) {}

void SysTick::Configure(uint32_t hclk_hz) {
  reload_ = hclk_hz / 1000U - 1U;
  period_ = (static_cast<Nanos>(reload_) + 1U) * kSecond / hclk_hz;
  next_ = scheduler_.Now() + period_;
  Arm(next_);
}

void SysTick::Reset() {
  reload_ = 0;
  period_ = 0;
  next_ = 0;
  Stop();
}

void SysTick::OnDue() {
  next_ += period_;
  Arm(next_);
  nvic_.SetPending(SysTick_IRQn);
}

}  // namespace sim
