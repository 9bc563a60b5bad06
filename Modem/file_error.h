// How the modem's input files (scenario, replay) report what is wrong with them.
#ifndef MODEM_FILE_ERROR_H
#define MODEM_FILE_ERROR_H

#include <cstddef>
#include <string>
#include <string_view>

namespace modem {

struct FileError {
  enum class Kind {
    kUnreadable,  // missing or unreadable: nothing was parsed
    kInvalid,     // read, but not a valid file of its kind
  };
  Kind kind = Kind::kInvalid;
  std::string file;
  int line = 0;     // 1-based; 0 when no line is to blame
  int column = 0;   // 1-based; 0 when the format has no columns
  std::string key;  // the scenario key concerned, when there is one
  std::string what;

  // "FILE:LINE:COLUMN: what", "FILE:LINE: what", or "cannot read 'FILE': what".
  std::string Message() const;
};

// How a message quotes what a file holds: between `quote`s, escaped as the trace shows bytes and
// cut after kQuotedMax characters, so that no byte of the file can garble a terminal or flood a
// line.
constexpr size_t kQuotedMax = 80;
std::string Quote(std::string_view value, char quote = '\'');

// The most a scenario or replay file may hold: 1 MiB, hundreds of times any real scenario and tens
// of thousands of captured lines, yet small enough that parsing any file, however it is written,
// stays within tens of megabytes, and a wrong one (an endless pipe, a log) ends in an error at
// once instead of eating memory.
constexpr size_t kMaxInputFile = size_t{1} << 20;

// Reads all of `path`, a regular file or a pipe of at most kMaxInputFile bytes; false with the
// reason in `error` when it cannot (kUnreadable) or when the file is larger (kInvalid).
bool ReadTextFile(const std::string& path, std::string* text, FileError* error);

}  // namespace modem

#endif  // MODEM_FILE_ERROR_H
