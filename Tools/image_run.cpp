// The module lte-sim-image.so (image_module.h): the image's board as lte-sim runs it, the
// register-level board (Emulator/image_board.h) with what lte-sim adds to an image's run for
// looking inside it (inspection.h).
#include <cstdio>
#include <type_traits>
#include <utility>

#include "Emulator/image_board.h"
#include "Tools/exit_status.h"
#include "Tools/image_module.h"
#include "Tools/inspection.h"

namespace tools {

namespace {

// The image's board, and the inspection of its run once the outputs are open.
class InspectedImageBoard final : public sim::Board {
 public:
  InspectedImageBoard(std::unique_ptr<emu::ImageBoard> board, InspectionOptions inspect,
                      const sim::Wiring& wiring)
      : board_(std::move(board)), inspect_(std::move(inspect)), wiring_(wiring) {}

  void PowerOn(uint32_t initial_tick) override { board_->PowerOn(initial_tick); }
  sim::RunEnd Run(sim::Nanos limit) override { return board_->Run(limit); }
  void Stop() override { board_->Stop(); }
  int StartOutputs(sim::TraceWriter& trace) override {
    return Inspection::Open(inspect_, *board_, trace, wiring_, &inspection_);
  }
  int FinishOutputs() override { return inspection_ ? inspection_->Finish() : 0; }
  sim::LinkLossCount Losses() const override { return board_->Losses(); }
  std::string SummaryExtras() const override { return board_->SummaryExtras(); }
  bool WriteFiles(std::string* error) override { return board_->WriteFiles(error); }

 private:
  std::unique_ptr<emu::ImageBoard> board_;
  InspectionOptions inspect_;
  const sim::Wiring& wiring_;
  std::unique_ptr<Inspection> inspection_;  // watches board_, so goes first
};

// Makes the board for the ELF of the request. A file that cannot be read or is no image for the
// chip is reported; so is, as a warning, an image without the symbols the skip and the stack
// figure need.
int MakeImageRun(const ImageRequest& request, sim::Bench& bench, std::unique_ptr<sim::Board>* out) {
  std::unique_ptr<emu::ImageBoard> board;
  try {
    board = std::make_unique<emu::ImageBoard>(request.elf_path, bench, request.options);
  } catch (const emu::ImageError& e) {
    fprintf(stderr, "lte-sim: %s\n", e.what());
    return e.kind == emu::ImageError::Kind::kUnreadable ? kExitNoInput : kExitBadInput;
  }
  if (const std::string missing = board->MissingSymbols(); !missing.empty()) {
    fprintf(stderr, "lte-sim: warning: %s\n", missing.c_str());
  }
  *out = std::make_unique<InspectedImageBoard>(std::move(board), request.inspect, bench.wiring);
  return 0;
}

}  // namespace

}  // namespace tools

extern "C" int lte_sim_make_image_run(const tools::ImageRequest* request, sim::Bench* bench,
                                      std::unique_ptr<sim::Board>* out) {
  return tools::MakeImageRun(*request, *bench, out);
}
static_assert(std::is_same_v<decltype(&lte_sim_make_image_run), tools::ImageRunMaker>,
              "the module's entry is what the program looks for");
