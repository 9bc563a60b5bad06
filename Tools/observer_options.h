// What the command line asks of the observers of an image's run (run_observers.h), apart from them
// so that lte-sim can read the options without the emulator in it.
#ifndef TOOLS_OBSERVER_OPTIONS_H
#define TOOLS_OBSERVER_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

namespace tools {

struct ObserverOptions {
  // With a value: the models whose registers are traced, every one when the list is empty.
  std::optional<std::vector<std::string>> trace_registers;
  std::string coverage_path;  // empty: no coverage
};

// "RCC,USART1" as its names; "" as none (every model).
std::vector<std::string> SplitModelList(const std::string& list);

}  // namespace tools

#endif  // TOOLS_OBSERVER_OPTIONS_H
