#include "Tools/image_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include "Tools/exit_status.h"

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

}  // namespace

int MakeImageRun(const std::string& path, const emu::ImageBoardOptions& options,
                 const InspectionOptions& inspect, sim::Bench& bench,
                 std::unique_ptr<sim::Board>* out) {
  std::unique_ptr<emu::ImageBoard> board;
  try {
    board = std::make_unique<emu::ImageBoard>(path, bench, options);
  } catch (const emu::ImageError& e) {
    fprintf(stderr, "lte-sim: %s\n", e.what());
    return e.kind == emu::ImageError::Kind::kUnreadable ? kExitNoInput : kExitBadInput;
  }
  // Opened before the run, so that a dump that cannot be written does not cost one.
  if (!options.dump_path.empty() && !std::ofstream(options.dump_path)) {
    fprintf(stderr, "lte-sim: cannot write '%s': %s\n", options.dump_path.c_str(), strerror(errno));
    return kExitCantCreate;
  }
  if (const std::string missing = board->MissingSymbols(); !missing.empty()) {
    fprintf(stderr, "lte-sim: warning: %s\n", missing.c_str());
  }
  *out = std::make_unique<InspectedImageBoard>(std::move(board), inspect, bench.wiring);
  return 0;
}

}  // namespace tools
