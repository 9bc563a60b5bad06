#include "systick.h"

namespace sim {

SysTick::SysTick(Scheduler& scheduler, Nvic& nvic)
    : scheduler_(scheduler), nvic_(nvic), timer_(scheduler, [this] { Expired(); }) {}

void SysTick::Configure(uint32_t hclk_hz) {
  reload_ = hclk_hz / 1000U - 1U;
  period_ = (static_cast<Nanos>(reload_) + 1U) * kSecond / hclk_hz;
  next_ = scheduler_.Now() + period_;
  timer_.Arm(next_);
}

void SysTick::Reset() {
  reload_ = 0;
  period_ = 0;
  next_ = 0;
  timer_.Stop();
}

void SysTick::Expired() {
  next_ += period_;
  timer_.Arm(next_);
  nvic_.SetPending(SysTick_IRQn);
}

}  // namespace sim
