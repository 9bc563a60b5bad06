// The image's board as lte-sim runs it: the register-level board (Emulator/image_board.h) with
// what lte-sim adds to an image's run for looking inside it (inspection.h).
#ifndef TOOLS_IMAGE_RUN_H
#define TOOLS_IMAGE_RUN_H

#include <memory>
#include <string>

#include "Emulator/image_board.h"
#include "Engine/bench.h"
#include "Engine/board.h"
#include "Tools/inspection.h"

namespace tools {

// Makes the board for the ELF at `path` on `bench`, with a debugger's server listening on `gdb`
// (RspConnection::Listen) unless it is empty. 0, or the exit status of a file that cannot be read
// or is no image for the chip, or of a server that cannot listen, reported; a warning for an
// image without the symbols the skip and the stack figure need.
int MakeImageRun(const std::string& path, const emu::ImageBoardOptions& options,
                 const InspectionOptions& inspect, const std::string& gdb, sim::Bench& bench,
                 std::unique_ptr<sim::Board>* out);

}  // namespace tools

#endif  // TOOLS_IMAGE_RUN_H
