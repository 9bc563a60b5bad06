#include "Modem/file_error.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "Engine/escape.h"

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
  const auto fail = [&](FileError::Kind kind, std::string what) {
    *error = FileError{};
    error->kind = kind;
    error->file = path;
    error->what = std::move(what);
    return false;
  };
  const auto unreadable = [&](int err) {
    return fail(FileError::Kind::kUnreadable, strerror(err));
  };
  const auto too_large = [&] {
    return fail(FileError::Kind::kInvalid, "larger than " + std::to_string(kMaxInputFile >> 20) +
                                               " MiB, the most a scenario or replay file may hold");
  };
  errno = 0;
  std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path.c_str(), "rb"), fclose);
  if (!f) {
    return unreadable(errno);
  }
  // A device would never end (/dev/zero) or never hold a file (a terminal); a pipe may carry one.
  struct stat st {};
  if (fstat(fileno(f.get()), &st) != 0) {
    return unreadable(errno);
  }
  if (S_ISDIR(st.st_mode)) {
    return unreadable(EISDIR);
  }
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    return fail(FileError::Kind::kUnreadable, "not a regular file or a pipe");
  }
  if (S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) > kMaxInputFile) {
    return too_large();
  }
  text->clear();
  char chunk[4096];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, f.get())) > 0) {
    if (text->size() + n > kMaxInputFile) {
      return too_large();  // a pipe, or a file that grew since
    }
    text->append(chunk, n);
  }
  if (ferror(f.get()) != 0) {
    return unreadable(errno != 0 ? errno : EIO);
  }
  return true;
}

}  // namespace modem
