// The hardware semaphore's interrupt registers [regs.h hsem]: IER, ICR, ISR and MISR of the
// interrupt the firmware enables. No semaphore is modelled (the firmware takes none), so no
// semaphore is ever freed, ISR stays 0 and the interrupt line stays low; the registers still
// answer as the handler expects.
#ifndef EMU_HSEM_H
#define EMU_HSEM_H

#include "Emulator/cpu/register_file.h"
#include "Emulator/wba52/model_context.h"

namespace emu {

class Hsem : public RegisterFile<Hsem> {
 public:
  explicit Hsem(const ModelContext& context);
  void Reset();

 private:
  static std::span<const Row> Rows();
  uint32_t Misr() const;
  Access WriteIcr(uint32_t value);
  void UpdateLine();

  const ModelContext& context_;
};

}  // namespace emu

#endif  // EMU_HSEM_H
