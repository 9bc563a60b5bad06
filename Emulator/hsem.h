// The hardware semaphore's interrupt registers [regs.h hsem]: IER, ICR, ISR and MISR of the
// interrupt the firmware enables. No semaphore is modelled (the firmware takes none), so no
// semaphore is ever freed, ISR stays 0 and the interrupt line stays low; the registers still
// answer as the handler expects.
#ifndef EMU_HSEM_H
#define EMU_HSEM_H

#include "bus.h"
#include "model_context.h"

namespace emu {

class Hsem : public Peripheral {
 public:
  explicit Hsem(const ModelContext& context);
  void Reset();

  Access Read(uint32_t offset, unsigned size, uint32_t& value) override;
  Access Write(uint32_t offset, unsigned size, uint32_t value) override;
  void ListRegisters(uint32_t base, const std::string& name,
                     std::vector<RegisterValue>& out) const override;

 private:
  Access ReadWord(uint32_t offset, uint32_t& value) const;
  void UpdateLine();

  const ModelContext& context_;
  uint32_t ier_ = 0;
  uint32_t isr_ = 0;
};

}  // namespace emu

#endif  // EMU_HSEM_H
