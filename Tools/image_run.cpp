// The module lte-sim-image.so (image_module.h): the image's board as lte-sim runs it, the
// register-level board (Emulator/image_board.h) with what lte-sim adds to an image's run for
// looking inside it (run_observers.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <type_traits>
#include <utility>

#include "Emulator/debug/gdb_server.h"
#include "Emulator/image_board.h"
#include "Tools/exit_status.h"
#include "Tools/image_module.h"
#include "Tools/run_observers.h"
#include "Tools/serial_peer.h"

namespace tools {

namespace {

// The image's board, and the observation of its run once the outputs are open.
class ObservedImageBoard final : public sim::Board {
 public:
  ObservedImageBoard(std::unique_ptr<emu::ImageBoard> board, ObserverOptions observe)
      : board_(std::move(board)), observe_(std::move(observe)) {}

  void PowerOn(uint32_t initial_tick) override { board_->PowerOn(initial_tick); }
  sim::RunEnd Run(sim::Nanos limit) override { return board_->Run(limit); }
  void Stop() override { board_->Stop(); }
  int StartOutputs(sim::TraceWriter& trace) override {
    return RunObservers::Open(observe_, *board_, trace, &observers_);
  }
  int FinishOutputs() override { return observers_ ? observers_->Finish() : 0; }
  sim::LinkLossCount Losses() const override { return board_->Losses(); }
  std::string SummaryExtras() const override { return board_->SummaryExtras(); }
  bool WriteFiles(std::string* error) override { return board_->WriteFiles(error); }

  // The run under the debugger: the server runs the core; a kill from it or its going away ends
  // the run as a stop does.
  void Serve(std::unique_ptr<emu::debug::GdbServer> server) {
    server_ = std::move(server);
    board_->SetRunner([this](sim::Nanos limit) {
      using How = emu::debug::GdbServer::Outcome::How;
      const emu::debug::GdbServer::Outcome outcome = server_->Run(limit);
      if (outcome.how == How::kKilled) {
        throw RunStopped{kExitInterrupted, "killed from the debugger", ""};
      }
      if (outcome.how == How::kLost) {
        throw RunStopped{kExitPortFailed, "debugger connection failed",
                         "--gdb: " + outcome.message};
      }
      return outcome.result;
    });
  }
  void SetBenchReset(std::function<void()> power_on) override {
    if (server_) {
      server_->SetReset(std::move(power_on));
    }
  }
  void ReportExit(int status) override {
    if (server_) {
      server_->ReportExit(status);
    }
  }
  emu::ImageBoard& image() { return *board_; }

 private:
  std::unique_ptr<emu::ImageBoard> board_;
  ObserverOptions observe_;
  std::unique_ptr<RunObservers> observers_;  // watches board_, so goes first
  std::unique_ptr<emu::debug::GdbServer> server_;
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
  // Opened before the run, so that a dump that cannot be written does not cost one.
  if (!request.options.dump_path.empty() && !std::ofstream(request.options.dump_path)) {
    fprintf(stderr, "lte-sim: cannot write '%s': %s\n", request.options.dump_path.c_str(),
            strerror(errno));
    return kExitCantCreate;
  }
  if (const std::string missing = board->MissingSymbols(); !missing.empty()) {
    fprintf(stderr, "lte-sim: warning: %s\n", missing.c_str());
  }
  auto observed = std::make_unique<ObservedImageBoard>(std::move(board), request.observe);
  if (!request.gdb.empty()) {
    std::string error;
    auto connection = emu::debug::RspConnection::Listen(request.gdb, &error);
    if (!connection) {
      fprintf(stderr, "lte-sim: %s\n", error.c_str());
      return kExitPortFailed;
    }
    auto server =
        std::make_unique<emu::debug::GdbServer>(std::move(connection), observed->image().core());
    server->WatchBench(bench.wiring);
    // Going backwards re-runs the bench: what watches it hears nothing twice.
    server->SetMute([&bench](bool muted) { bench.Mute(muted); });
    observed->Serve(std::move(server));
  }
  *out = std::move(observed);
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
