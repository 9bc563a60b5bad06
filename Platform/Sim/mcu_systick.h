// The core's SysTick counter: set up for 1 ms at the core clock, it pends its exception at every
// period on the scheduler's clock.
#ifndef SIM_MCU_SYSTICK_H
#define SIM_MCU_SYSTICK_H

#include <cstdint>

#include "Engine/scheduler.h"
#include "Platform/Sim/mcu_nvic.h"

namespace sim {

class SysTick : private Timer {
 public:
  SysTick(Scheduler& scheduler, Nvic& nvic);

  // Counts 1 ms at `hclk_hz` from now on, as the vendor's tick set-up does: reload value set,
  // counter restarted. Called again at a clock switch, it re-times the tick.
  void Configure(uint32_t hclk_hz);
  // Power-on: stopped.
  void Reset();

  // Lets `periods` periods pass without pending the exception for them: the next one ends that
  // much later. For a board that counts the skipped ticks itself (Mcu::set_idle_stride).
  void Skip(uint32_t periods) {
    next_ += static_cast<Nanos>(periods) * period_;
    Arm(next_);
  }

  bool Running() const { return period_ != 0; }
  // When the current period ends.
  Nanos NextPeriodEnd() const { return next_; }
  // The earliest of everything else the scheduler has to fire.
  Nanos NextOtherEvent() const { return scheduler_.NextEventTimeBesides(*this); }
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
