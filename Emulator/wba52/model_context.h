// What every peripheral model is built with: device time, the interrupt lines, the pins, the
// injected failures, and the two ways a model reaches the core: a new core clock, and the end of
// the run when the firmware breaks a rule of the chip whose outcome on silicon is undefined (a
// clock raised before the regulator is ready, a register of an unclocked peripheral).
#ifndef EMU_MODEL_CONTEXT_H
#define EMU_MODEL_CONTEXT_H

#include <cstdint>
#include <functional>
#include <string>

#include "Emulator/cpu/events.h"
#include "Emulator/cpu/exceptions.h"
#include "Emulator/wba52/fail_points.h"
#include "Emulator/wba52/wires.h"

namespace emu {

struct ModelContext {
  EventQueue& time;
  ExceptionState& interrupts;
  Wires& wires;
  const InjectedFailures& failures;
  // The core runs at `hz` (HCLK) from now on.
  std::function<void(uint32_t hz)> set_core_clock;
  // Ends the run with `what`.
  std::function<void(const std::string& what)> violation;
};

}  // namespace emu

#endif  // EMU_MODEL_CONTEXT_H
