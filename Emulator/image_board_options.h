// What a run asks of the image's board: whether idle polling is skipped, the faults injected, the
// register dump. Apart from image_board.h, so that a program can say what it wants of an image's
// run without the emulator in it (lte-sim loads the emulator only for --image).
#ifndef EMU_IMAGE_BOARD_OPTIONS_H
#define EMU_IMAGE_BOARD_OPTIONS_H

#include <functional>
#include <string>

#include "Emulator/wba52/fault_points.h"

namespace emu {

struct ImageBoardOptions {
  bool skip_idle_polls = true;
  InjectedFaults faults;
  std::function<void(int number)> on_exception;  // CoreOptions::on_exception
  std::string dump_path;  // where WriteFiles puts the register dump; empty for none
};

}  // namespace emu

#endif  // EMU_IMAGE_BOARD_OPTIONS_H
