// The hardware semaphore's interrupt registers [regs.h hsem]: IER, ICR, ISR and MISR of the
// interrupt the firmware enables. No semaphore is modelled (the firmware takes none), so no
// semaphore is ever freed, ISR stays 0 and the interrupt line stays low; the registers still
// answer as the handler expects.
#ifndef EMU_HSEM_H
#define EMU_HSEM_H

#include "Emulator/cpu/bus.h"
#include "Emulator/wba52/model_context.h"

namespace emu {

class Hsem : public WordPeripheral {
 public:
  explicit Hsem(const ModelContext& context);
  void Reset();

 protected:
  Access PeekWord(uint32_t offset, uint32_t& value) const override;
  Access WriteWord(uint32_t offset, uint32_t value) override;
  std::span<const RegisterRow> Rows() const override;

 private:
  void UpdateLine();

  const ModelContext& context_;
  uint32_t ier_ = 0;
  uint32_t isr_ = 0;
};

}  // namespace emu

#endif  // EMU_HSEM_H
