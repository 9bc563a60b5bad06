// The embedded flash interface [regs.h flash]: ACR, its wait states and prefetch. The wait states
// must cover the flash clock (HCLK) at the regulator's range; the clock tree checks every change
// against RequiredLatency.
#ifndef EMU_FLASH_INTERFACE_H
#define EMU_FLASH_INTERFACE_H

#include <functional>

#include "Emulator/cpu/register_file.h"
#include "Emulator/wba52/model_context.h"

namespace emu {

// The wait states flash needs at `hclk_hz` in range 1 or range 2. Neither generated register
// description gives the table; these limits are the ones the firmware's own clock plan implies
// (64 MHz with one wait state in range 1; 16 MHz with the reset value of one in range 2): 32 MHz
// a wait state in range 1, 8 MHz in range 2.
uint32_t RequiredLatency(uint32_t hclk_hz, bool range1);

class FlashInterface : public RegisterFile<FlashInterface> {
 public:
  explicit FlashInterface(const ModelContext& context);
  void Reset();

  uint32_t Latency() const;
  // Called after every change of the wait states.
  void OnLatencyChange(std::function<void()> fn) { on_latency_change_ = std::move(fn); }

 private:
  static std::span<const Row> Rows();
  Access WriteAcr(uint32_t value);

  std::function<void()> on_latency_change_;
};

}  // namespace emu

#endif  // EMU_FLASH_INTERFACE_H
