// The core's SysTick counter: set up for 1 ms at the core clock, it pends its exception at every
// period on the scheduler's clock.
#ifndef SIM_MCU_SYSTICK_H
#define SIM_MCU_SYSTICK_H

#include <cstdint>

#include "mcu_nvic.h"
#include "scheduler.h"

namespace sim {

class SysTick : private Timer {
 public:
  SysTick(Scheduler& scheduler, Nvic& nvic);

  // Counts 1 ms at `hclk_hz` from now on, as the vendor's tick set-up does: reload value set,
  // counter restarted. Called again at a clock switch, it re-times the tick.
  void Configure(uint32_t hclk_hz);
  // Power-on: stopped.
  void Reset();

  bool Running() const { return period_ != 0; }
  uint32_t Reload() const { return reload_; }
  Nanos Period() const { return period_; }

 private:
  // A period is over: the exception pends, and the next period begins.
  void OnDue() override;

  Scheduler& scheduler_;
  Nvic& nvic_;
  uint32_t reload_ = 0;
  Nanos period_ = 0;
  Nanos next_ = 0;
};

}  // namespace sim

#endif  // SIM_MCU_SYSTICK_H
