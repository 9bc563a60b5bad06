// The floating-point context registers [regs.h fp]: FPCCR, FPCAR and FPDSCR, and the lazy state
// they hold for the core.
//
// With FPCCR.LSPEN set (its reset value) an exception taken with an FP context reserves the FP
// part of the frame but does not store it: FPCAR points there and LSPACT is set, and the core
// stores S0-S15 and FPSCR only when the handler executes its first FP instruction. If the
// handler never does, the return finds the registers unchanged and restores nothing.
//
// What the core cannot honour is refused as not modelled: clearing ASPEN (Unicorn always marks
// the FP context active), TS and CLRONRET(S) (the callee registers and the clearing of a
// Non-secure caller's context), and FPDSCR defaults other than the reset ones (Unicorn applies
// its own, which are those).
#ifndef EMU_FP_CONTEXT_H
#define EMU_FP_CONTEXT_H

#include "Emulator/cpu/bus.h"
#include "Emulator/wba52/chip_regs.h"

namespace emu {

class FpContext : public Peripheral {
 public:
  FpContext() { Reset(); }

  void Reset();

  Access Read(uint32_t offset, unsigned size, uint32_t& value) override;
  Access Write(uint32_t offset, unsigned size, uint32_t value) override;
  void ListRegisters(uint32_t base, const std::string& name,
                     std::vector<RegisterValue>& out) const override;

  bool LazyStacking() const { return (fpccr_ & fp::fpccr::kLspEn) != 0; }
  // A lazy save is pending: the next FP instruction stores the context at Fpcar() first.
  bool LazyPending() const { return (fpccr_ & fp::fpccr::kLspAct) != 0; }
  uint32_t Fpcar() const { return fpcar_; }
  uint32_t Fpccr() const { return fpccr_; }

  // An exception entered with an FP context under lazy stacking: its registers belong at `area`
  // (S0's word in the frame). `state` holds the USER, THREAD and ...RDY bits of that moment.
  void DeferSave(uint32_t area, uint32_t state);
  // The pending save was made, or the exception returned without it being needed.
  void EndLazy() { fpccr_ &= ~fp::fpccr::kLspAct; }

 private:
  uint32_t fpccr_ = 0;
  uint32_t fpcar_ = 0;
  uint32_t fpdscr_ = 0;
};

}  // namespace emu

#endif  // EMU_FP_CONTEXT_H
