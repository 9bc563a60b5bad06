#include "Tools/vcd_output.h"

#include <cerrno>
#include <cstring>

namespace tools {

bool VcdOutput::Open(const std::string& path) {
  path_ = path;
  file_.reset(fopen(path.c_str(), "w"));
  if (!file_) {
    fprintf(stderr, "lte-sim: cannot write '%s': %s\n", path.c_str(), strerror(errno));
    return false;
  }
  return true;
}

void VcdOutput::Start(sim::Bench& bench, sim::Board& board) {
  writer_.emplace(file_.get(), &bench.wiring, &bench.scheduler);
  writer_->SetErrorHandler([this, &board](int error) {
    Failed(error);
    board.Stop();
  });
  bench.wiring.AddObserver(&*writer_);
}

bool VcdOutput::Finish(sim::Bench& bench) {
  bench.wiring.RemoveObserver(&*writer_);
  writer_->Finish(bench.scheduler.Now());
  if (fclose(file_.release()) != 0 && error_ == 0) {
    Failed(errno);
  }
  return error_ == 0;
}

void VcdOutput::Failed(int error) {
  error_ = error;
  fprintf(stderr, "lte-sim: cannot write '%s': %s\n", path_.c_str(), strerror(error));
}

}  // namespace tools
