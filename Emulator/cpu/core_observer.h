// What the core tells those who watch a run from outside (a register trace, a coverage count): the
// instructions as they execute, the cycles the idle-poll and register-poll skips jump over and
// every access of the image to the bus. Watching must not change the run: an observer only reads
// what it is handed, never the core's or a model's state, and the core calls no observer when none
// is added.
#ifndef EMU_CORE_OBSERVER_H
#define EMU_CORE_OBSERVER_H

#include <cstdint>

#include "Emulator/cpu/bus.h"
#include "Emulator/cpu/timeline.h"

namespace emu {

// One access of an instruction to a model on the bus, as the model answered it.
struct BusEvent {
  Nanos t;  // device time of the instruction
  uint32_t pc;
  uint32_t address;
  unsigned size;  // 1, 2 or 4 bytes
  bool write;
  uint32_t value;  // written, or read back
  Access result;   // anything but kOk ends the run
};

class CoreObserver {
 public:
  virtual ~CoreObserver() = default;
  // The instruction at `pc` executes (it has its cycle).
  virtual void OnInstruction(uint32_t pc) { (void)pc; }
  // The idle-poll skip jumped over `cycles` cycles of a polling loop that goes on at `resume_pc`,
  // the tick function's entry, where the chip would have run the loop all that time.
  virtual void OnIdleSkip(uint64_t cycles, uint32_t resume_pc) {
    (void)cycles;
    (void)resume_pc;
  }
  // The register-poll skip jumped over `passes` passes of a polling loop at a fixed point: each is
  // the last `period` instructions again, with one read in it like the last access to the bus.
  virtual void OnPassesSkipped(uint64_t passes, uint64_t period) {
    (void)passes;
    (void)period;
  }
  virtual void OnBusAccess(const BusEvent& access) { (void)access; }
};

}  // namespace emu

#endif  // EMU_CORE_OBSERVER_H
