#include "Platform/Sim/failable.h"

namespace sim {

std::optional<Failable> FailableNamed(std::string_view name) {
  for (size_t i = 0; i < kFailableCount; ++i) {
    if (kFailableNames[i] == name) {
      return static_cast<Failable>(i);
    }
  }
  return std::nullopt;
}

}  // namespace sim
