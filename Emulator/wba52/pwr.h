// PWR [regs.h pwr]: the regulator's voltage scaling and the backup domain's write protection.
//
// A change of VOS drops VOSRDY until the regulator has settled at the new range; a chip may take a
// few cycles to drop it, which SetReadyDropDelay models (the flag still reads as the old range's
// meanwhile). The range limits the system clock (range 2: at most 16 MHz); the clock tree checks
// that against every change.
// DBP opens the backup domain (RCC BDCR1, the RTC) for writing.
#ifndef EMU_PWR_H
#define EMU_PWR_H

#include <functional>

#include "Emulator/cpu/register_file.h"
#include "Emulator/wba52/model_context.h"

namespace emu {

class Pwr : public RegisterFile<Pwr> {
 public:
  // The regulator's settling time after a change of range (the model's figure).
  static constexpr Nanos kVosSettle = 50 * kMicrosecond;

  explicit Pwr(const ModelContext& context);
  void Reset();

  // Range 1 selected and reached: the clock may go above 16 MHz.
  bool Range1Ready() const;
  bool Range1Selected() const { return range1_; }
  bool BackupWritable() const;

  // How long after a change of range VOSRDY still reads 1; 0 (at once) by default.
  void SetReadyDropDelay(Nanos delay) { drop_delay_ = delay; }

  // Called after every change of the range.
  void OnRangeChange(std::function<void()> fn) { on_range_change_ = std::move(fn); }

 private:
  static std::span<const Row> Rows();
  uint32_t Vosr() const;
  Access WriteVosr(uint32_t value);

  const ModelContext& context_;
  bool range1_ = false;
  Nanos ready_at_ = 0;
  Nanos dropped_at_ = 0;  // VOSRDY reads 1 before this and from ready_at_ on
  Nanos drop_delay_ = 0;
  std::function<void()> on_range_change_;
};

}  // namespace emu

#endif  // EMU_PWR_H
