// The system control block [regs.h scb]: CPUID, ICSR, VTOR, AIRCR (with the priority
// grouping), SCR, CCR, the system handler priorities, SHCSR, the fault status and address
// registers and CPACR.
//
// SCR's bits are kept as written: the core sleeps on the return to Thread mode with SLEEPONEXIT;
// SEVONPEND is kept and ignored (WFE runs as a NOP); SLEEPDEEP is there for the power models
// through Scr().
//
// What the core cannot honour is refused as not modelled rather than ignored: a system reset
// request, clearing the active states outside debug, the unaligned and divide-by-zero traps
// (Unicorn would not raise them), and changing a handler's active or pending state by hand.
#ifndef EMU_SCB_H
#define EMU_SCB_H

#include <functional>

#include "Emulator/cpu/bus.h"
#include "Emulator/cpu/exceptions.h"

namespace emu {

class Scb : public Peripheral {
 public:
  // `ipsr` tells the exception the core is handling (0 in Thread mode); `vtor_at_reset` is where
  // the chip boots from.
  Scb(ExceptionState& state, std::function<uint32_t()> ipsr, uint32_t vtor_at_reset);

  void Reset();

  Access Read(uint32_t offset, unsigned size, uint32_t& value) override;
  Access Write(uint32_t offset, unsigned size, uint32_t value) override;
  void ListRegisters(uint32_t base, const std::string& name,
                     std::vector<RegisterValue>& out) const override;

  uint32_t Vtor() const { return vtor_; }
  uint32_t Cpacr() const { return cpacr_; }
  bool FpuFullAccess() const {
    return (cpacr_ & scb::cpacr::kFpuFullAccess) == scb::cpacr::kFpuFullAccess;
  }
  uint32_t Scr() const { return scr_; }
  uint32_t Cfsr() const { return cfsr_; }
  uint32_t Hfsr() const { return hfsr_; }

  // What a fault leaves in the status registers: CFSR and HFSR bits, and the faulting address
  // in MMFAR or BFAR when the bits say it is valid.
  void RecordFault(uint32_t cfsr_bits, uint32_t hfsr_bits, uint32_t address);

 private:
  uint32_t Icsr() const;
  Access WriteIcsr(uint32_t value);
  Access WriteAircr(uint32_t value);
  Access WriteCcr(uint32_t value);
  uint32_t Shcsr() const;
  Access WriteShcsr(uint32_t value);
  uint32_t ShprWord(uint32_t offset) const;
  Access ReadWord(uint32_t offset, uint32_t& value) const;
  Access WriteWord(uint32_t offset, uint32_t value);

  ExceptionState& state_;
  std::function<uint32_t()> ipsr_;
  uint32_t vtor_at_reset_;
  uint32_t vtor_ = 0;
  uint32_t scr_ = 0;
  uint32_t ccr_ = 0;
  uint32_t cfsr_ = 0;
  uint32_t hfsr_ = 0;
  uint32_t mmfar_ = 0;
  uint32_t bfar_ = 0;
  uint32_t cpacr_ = 0;
};

}  // namespace emu

#endif  // EMU_SCB_H
