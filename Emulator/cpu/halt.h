// What a debugger asks of the core: where to halt (breakpoints, watchpoints, an instruction
// count, a step) and why it halted. A halt is always at an instruction boundary, before the
// instruction at the program counter, after any exception entry due there: so the same position
// reached by a step, a breakpoint or a re-run from power-on has the same state.
#ifndef EMU_HALT_H
#define EMU_HALT_H

#include <cstdint>

namespace emu {

enum class WatchKind { kWrite, kRead, kAccess };

struct Halt {
  enum class Why {
    kBreakpoint,  // the instruction at the program counter has one
    kStep,        // a step of the context it started in is done
    kPosition,    // the instruction count asked for is reached
    kWatch,       // the last instruction made an access a watchpoint covers
    kRequest,     // the debugger asked (an interrupt from its user)
    kTime,        // device time reached the time asked for
    kBench,       // the bench heard what was asked for (RequestHalt): before the next instruction
  };
  Why why;
  // With kWatch: the access (its address and whether it was a store).
  uint32_t address = 0;
  WatchKind kind = WatchKind::kAccess;
};

}  // namespace emu

#endif  // EMU_HALT_H
