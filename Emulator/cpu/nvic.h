// The NVIC's registers [regs.h nvic]: enable, pending and active bits and the priority bytes
// of the 71 interrupt lines, over the core's exception state.
#ifndef EMU_NVIC_H
#define EMU_NVIC_H

#include "Emulator/cpu/bus.h"
#include "Emulator/cpu/exceptions.h"

namespace emu {

class Nvic : public Peripheral {
 public:
  explicit Nvic(ExceptionState& state) : state_(state) {}

  Access Read(uint32_t offset, unsigned size, uint32_t& value) override;
  Access Write(uint32_t offset, unsigned size, uint32_t value) override;
  void ListRegisters(uint32_t base, const std::string& name,
                     std::vector<RegisterValue>& out) const override;

 private:
  enum class Array { kEnable, kPending, kActive, kTargetNonSecure };
  uint32_t ReadBits(Array array, uint32_t word) const;
  void WriteBits(Array array, uint32_t word, uint32_t bits, bool set);
  uint32_t ReadPriorityWord(uint32_t word) const;

  ExceptionState& state_;
};

// STIR [regs.h stir], the NVIC's word apart from the others: a write pends the line it names.
class SoftwareTrigger : public Peripheral {
 public:
  explicit SoftwareTrigger(ExceptionState& state) : state_(state) {}

  Access Read(uint32_t offset, unsigned size, uint32_t& value) override;
  Access Write(uint32_t offset, unsigned size, uint32_t value) override;

 private:
  ExceptionState& state_;
};

}  // namespace emu

#endif  // EMU_NVIC_H
