#include "Tools/run_observers.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "Emulator/cpu/memory.h"

namespace tools {

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitCantCreate = 73;

}  // namespace

int RunObservers::Open(const ObserverOptions& options, emu::ImageBoard& board,
                       sim::TraceWriter& trace, std::unique_ptr<RunObservers>* out) {
  std::unique_ptr<RunObservers> observers(new RunObservers(board));
  if (options.trace_registers) {
    try {
      observers->registers_ = std::make_unique<emu::RegisterTrace>(board.bus(), board.Symbols(),
                                                                   *options.trace_registers, trace);
    } catch (const std::invalid_argument& e) {
      fprintf(stderr, "lte-sim: --trace-registers: %s\n", e.what());
      return kExitUsage;
    }
    board.AddObserver(*observers->registers_);
  }
  if (!options.coverage_path.empty()) {
    observers->coverage_path_ = options.coverage_path;
    observers->coverage_file_ = fopen(options.coverage_path.c_str(), "w");
    if (observers->coverage_file_ == nullptr) {
      fprintf(stderr, "lte-sim: cannot write '%s': %s\n", options.coverage_path.c_str(),
              strerror(errno));
      return kExitCantCreate;
    }
    observers->coverage_ =
        std::make_unique<emu::Coverage>(emu::Memory::kFlashBase, emu::Memory::kFlashSize);
    board.AddObserver(*observers->coverage_);
  }
  *out = std::move(observers);
  return 0;
}

RunObservers::~RunObservers() {
  if (coverage_file_ != nullptr) {
    fclose(coverage_file_);
  }
}

int RunObservers::Finish() {
  if (registers_) {
    registers_->Flush();
  }
  if (coverage_file_ == nullptr) {
    return 0;
  }
  std::ostringstream text;
  coverage_->WriteLcov(board_.Symbols(), text);
  const std::string lcov = text.str();
  const bool written = fwrite(lcov.data(), 1, lcov.size(), coverage_file_) == lcov.size();
  const int error = errno;
  const bool closed = fclose(coverage_file_) == 0;
  coverage_file_ = nullptr;
  if (!written || !closed) {
    fprintf(stderr, "lte-sim: cannot write '%s': %s\n", coverage_path_.c_str(),
            strerror(written ? errno : error));
    return kExitCantCreate;
  }
  return 0;
}

}  // namespace tools
