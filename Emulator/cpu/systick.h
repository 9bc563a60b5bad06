// SysTick [regs.h systick]: a 24-bit down-counter on the core clock. Counting from 1 to 0
// sets COUNTFLAG and, with TICKINT, pends the SysTick exception; the next cycle reloads RELOAD, so
// the period is RELOAD + 1 cycles. Reading CSR or writing CVR clears COUNTFLAG; writing CVR also
// clears the counter, which then reloads on the next cycle.
//
// The counter is kept as arithmetic on core cycles rather than stepped. Only the processor clock
// is modelled as its source (CLKSOURCE 1): counting the external reference clock is refused as not
// modelled, since the clock tree that would give its rate is not part of the core.
#ifndef EMU_SYSTICK_H
#define EMU_SYSTICK_H

#include <functional>

#include "Emulator/cpu/bus.h"
#include "Emulator/cpu/exceptions.h"
#include "Emulator/cpu/timeline.h"

namespace emu {

class SysTick : public Peripheral {
 public:
  // `cycle_now` is the core's current cycle; `changed` is called whenever the next interrupt
  // cycle may have moved. `calib` is what SYST_CALIB reads.
  SysTick(ExceptionState& state, std::function<uint64_t()> cycle_now, std::function<void()> changed,
          uint32_t calib = 0);

  void Reset();

  Access Read(uint32_t offset, unsigned size, uint32_t& value) override;
  Access Write(uint32_t offset, unsigned size, uint32_t value) override;
  void ListRegisters(uint32_t base, const std::string& name,
                     std::vector<RegisterValue>& out) const override;

  // The cycle at which the counter next reaches 0 with TICKINT set; kNever if it never will.
  uint64_t NextInterruptCycle() const { return next_interrupt_; }
  // The core has reached NextInterruptCycle(): pends the exception, moves to the next period.
  void OnInterruptCycle();

  uint32_t Reload() const { return reload_; }
  bool Enabled() const { return (csr_ & systick::csr::kEnable) != 0; }

 private:
  // The first cycle at or after `cycle` at which the running counter reaches 0, or kNever.
  uint64_t ZeroAtOrAfter(uint64_t cycle) const;
  uint32_t Value(uint64_t cycle) const;
  bool CountFlag(uint64_t cycle) const;
  // Restarts the arithmetic at `cycle` from counter value `value`, COUNTFLAG kept.
  void Rebase(uint64_t cycle, uint32_t value);
  void UpdateNextInterrupt(uint64_t from);

  ExceptionState& state_;
  std::function<uint64_t()> cycle_now_;
  std::function<void()> changed_;
  uint32_t calib_;

  uint32_t csr_ = 0;  // without COUNTFLAG
  uint32_t reload_ = 0;
  uint64_t base_cycle_ = 0;  // while enabled: the counter held base_value_ at base_cycle_
  uint32_t base_value_ = 0;  // while disabled: the value it stopped at
  bool flag_ = false;        // COUNTFLAG as of flag_cycle_
  uint64_t flag_cycle_ = 0;
  uint64_t next_interrupt_ = kNever;
};

}  // namespace emu

#endif  // EMU_SYSTICK_H
