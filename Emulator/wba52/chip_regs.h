// The register description the emulator shares with the chip's vendor layer
// (Platform/STM32WBA52/regs.h), with its groups visible in the emulator's namespace: the models and
// the firmware's register code read every address, offset and bit from the same place.
#ifndef EMU_CHIP_REGS_H
#define EMU_CHIP_REGS_H

#include "Platform/STM32WBA52/regs.h"

namespace emu {

using wba52::Bit;
using wba52::Field;

namespace control = wba52::control;
namespace exc = wba52::exc;
namespace exc_return = wba52::exc_return;
namespace fp = wba52::fp;
namespace nvic = wba52::nvic;
namespace psr = wba52::psr;
namespace scb = wba52::scb;
namespace scs = wba52::scs;
namespace stir = wba52::stir;
namespace systick = wba52::systick;

}  // namespace emu

#endif  // EMU_CHIP_REGS_H
