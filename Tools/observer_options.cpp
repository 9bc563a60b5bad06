#include "Tools/observer_options.h"

#include <sstream>

namespace tools {

std::vector<std::string> SplitModelList(const std::string& list) {
  std::vector<std::string> names;
  std::istringstream in(list);
  for (std::string name; std::getline(in, name, ',');) {
    names.push_back(name);
  }
  return names;
}

}  // namespace tools
