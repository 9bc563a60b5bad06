// What the command line asks of the inspection of an image's run (inspection.h), apart from it so
// that lte-sim can read the options without the emulator in it.
#ifndef TOOLS_INSPECTION_OPTIONS_H
#define TOOLS_INSPECTION_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

namespace tools {

struct InspectionOptions {
  // With a value: the models whose registers are traced, every one when the list is empty.
  std::optional<std::vector<std::string>> trace_registers;
  std::string coverage_path;  // empty: no coverage
};

// "RCC,USART1" as its names; "" as none (every model).
std::vector<std::string> SplitModelList(const std::string& list);

}  // namespace tools

#endif  // TOOLS_INSPECTION_OPTIONS_H
