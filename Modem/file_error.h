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

// Reads all of `path`; false with the reason in `error` when it cannot.
bool ReadTextFile(const std::string& path, std::string* text, FileError* error);

}  // namespace modem

#endif  // MODEM_FILE_ERROR_H
