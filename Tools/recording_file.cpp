#include "Tools/recording_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tools {

FILE* OpenRecording(const std::string& path, bool force, std::string* error) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (force ? O_TRUNC : O_EXCL);
  const int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) {
    *error = "cannot write '" + path + "': " + strerror(errno) +
             (errno == EEXIST ? " (--force overwrites it)" : "");
    return nullptr;
  }
  FILE* file = fdopen(fd, "w");
  if (file == nullptr) {
    *error = "cannot write '" + path + "': " + strerror(errno);
    close(fd);
  }
  return file;
}

}  // namespace tools
