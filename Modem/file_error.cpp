#include "file_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "escape.h"

namespace modem {

std::string FileError::Message() const {
  if (kind == Kind::kUnreadable) {
    return "cannot read '" + file + "': " + what;
  }
  std::string out = file;
  if (line > 0) {
    out += ":" + std::to_string(line);
    if (column > 0) {
      out += ":" + std::to_string(column);
    }
  }
  return out + ": " + what;
}

std::string Quote(std::string_view value, char quote) {
  return quote + sim::Escape(value, quote, kQuotedMax) + quote;
}

bool ReadTextFile(const std::string& path, std::string* text, FileError* error) {
  const auto unreadable = [&](int err) {
    *error = FileError{};
    error->kind = FileError::Kind::kUnreadable;
    error->file = path;
    error->what = strerror(err);
    return false;
  };
  errno = 0;
  std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path.c_str(), "rb"), fclose);
  if (!f) {
    return unreadable(errno);
  }
  text->clear();
  char chunk[4096];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, f.get())) > 0) {
    text->append(chunk, n);
  }
  // A directory opens but does not read.
  if (ferror(f.get()) != 0) {
    return unreadable(errno != 0 ? errno : EIO);
  }
  return true;
}

}  // namespace modem
