// The values --fail takes: a vendor call of the HAL-level board that returns HAL_ERROR, or with
// --image a register-level fault of the chip's models.
#ifndef TOOLS_FAIL_OPTION_H
#define TOOLS_FAIL_OPTION_H

#include <string>

#include "Emulator/wba52/fail_points.h"
#include "Platform/Sim/failable.h"

namespace tools {

struct FailSpec {
  std::string name;
  sim::Failable call{};
  unsigned nth = 0;
};

// The vendor calls --fail takes, as its help and its errors list them.
std::string FailableList();
// The register-level failures --fail takes with --image, each with what it does.
std::string FailPointList();

// "NAME" fails every call of NAME, "NAME:N" only its N-th call. False with `error` set when NAME
// is no vendor call --fail takes or N is no count.
bool ParseFail(const std::string& text, FailSpec* out, std::string* error);
// A fail point by its name, added to `out`. False with `error` set when there is none of that
// name.
bool ParseFailPoint(const std::string& text, emu::InjectedFailures* out, std::string* error);

}  // namespace tools

#endif  // TOOLS_FAIL_OPTION_H
