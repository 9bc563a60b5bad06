// A peripheral's registers behind its bus clock gate: with the gate closed an access ends the
// run, since on the chip its outcome is undefined (the reference manual only says such accesses
// are not supported). With the gate open every access goes to the model.
#ifndef EMU_CLOCK_GATE_H
#define EMU_CLOCK_GATE_H

#include <string>

#include "Emulator/cpu/bus.h"
#include "Emulator/wba52/model_context.h"
#include "Emulator/wba52/rcc.h"

namespace emu {

class ClockGate : public Peripheral {
 public:
  ClockGate(const ModelContext& context, const Rcc& rcc, Rcc::Gate gate, std::string name,
            Peripheral& model);

  Access Read(uint32_t offset, unsigned size, uint32_t& value) override;
  Access Write(uint32_t offset, unsigned size, uint32_t value) override;
  void ListRegisters(uint32_t base, const std::string& name,
                     std::vector<RegisterValue>& out) const override;
  void ListResetValues(uint32_t base, const std::string& name,
                       std::vector<RegisterValue>& out) const override;
  Nanos HoldsUntil(uint32_t offset, unsigned size) const override;

 private:
  bool Open(bool write, uint32_t offset) const;

  const ModelContext& context_;
  const Rcc& rcc_;
  Rcc::Gate gate_;
  std::string name_;
  Peripheral& model_;
};

}  // namespace emu

#endif  // EMU_CLOCK_GATE_H
