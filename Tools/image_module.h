// The image's board lives in a module of its own, lte-sim-image.so beside the program, which
// lte-sim opens only for --image: the emulator's libraries (Unicorn alone is 20 MB) cost a run of
// the host build nothing, neither their loading nor their relocations. The module takes the bench
// from the program (the engine's symbols are the program's, exported to it) and gives back a
// board (Engine/board.h).
#ifndef TOOLS_IMAGE_MODULE_H
#define TOOLS_IMAGE_MODULE_H

#include <memory>
#include <string>

#include "Emulator/image_board_options.h"
#include "Engine/bench.h"
#include "Engine/board.h"
#include "Tools/observer_options.h"

namespace tools {

// What the command line asks of the image's run.
struct ImageRequest {
  std::string elf_path;
  emu::ImageBoardOptions options;
  ObserverOptions observe;
  std::string gdb;  // where the debugger's server listens (RspConnection::Listen); empty: none
};

// The module's one entry, by its name kImageModuleEntry: makes the board for the request on
// `bench`. 0, or the exit status of an error it has reported (an image that cannot be read, 66,
// or is none for the chip, 65; a debugger's server that cannot listen, 74).
using ImageRunMaker = int (*)(const ImageRequest* request, sim::Bench* bench,
                              std::unique_ptr<sim::Board>* out);
inline constexpr char kImageModuleEntry[] = "lte_sim_make_image_run";
inline constexpr char kImageModuleFile[] = "lte-sim-image.so";

// Opens the module in the program's own folder (never one the environment names) and finds its
// entry, once. Null, with `error` saying why, when it cannot.
ImageRunMaker LoadImageModule(std::string* error);

}  // namespace tools

#endif  // TOOLS_IMAGE_MODULE_H
