#include "Tools/image_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace tools {

ImageRunMaker LoadImageModule(std::string* error) {
  std::error_code code;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", code);
  if (code) {
    *error = "cannot find the program's folder: " + code.message();
    return nullptr;
  }
  const std::string path = (program.parent_path() / kImageModuleFile).string();
  // Kept open for the life of the process: the board's code stays in it until the end.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    *error = std::string("cannot load the image emulator: ") + dlerror();
    return nullptr;
  }
  void* entry = dlsym(module, kImageModuleEntry);
  if (entry == nullptr) {
    *error = path + " has no " + kImageModuleEntry;
    return nullptr;
  }
  return reinterpret_cast<ImageRunMaker>(entry);
}

}  // namespace tools
