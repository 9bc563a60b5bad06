// The instruction cache [regs.h icache]: enable, associativity and the busy flag of its
// invalidation. Out of reset the cache invalidates itself (BUSYF set), as it does after CACHEINV;
// BSYENDF follows the end of each invalidation. WAYSEL takes writes only while the cache is
// disabled. The hit and miss monitors and the cache's interrupts are not modelled; nor is its
// effect on timing (every instruction takes one cycle).
#ifndef EMU_ICACHE_MODEL_H
#define EMU_ICACHE_MODEL_H

#include "Emulator/cpu/register_file.h"
#include "Emulator/wba52/model_context.h"

namespace emu {

class IcacheModel : public RegisterFile<IcacheModel> {
 public:
  // A full invalidation (the model's figure: a cycle for each of its lines, at 16 MHz).
  static constexpr Nanos kInvalidation = 32 * kMicrosecond;

  explicit IcacheModel(const ModelContext& context);
  void Reset();

 private:
  static std::span<const Row> Rows();
  void Invalidate();
  uint32_t Sr() const;
  Access WriteCr(uint32_t value);

  const ModelContext& context_;
  Nanos busy_until_ = 0;
};

}  // namespace emu

#endif  // EMU_ICACHE_MODEL_H
