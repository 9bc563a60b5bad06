// The file of lte-sim --record.
#ifndef TOOLS_RECORDING_FILE_H
#define TOOLS_RECORDING_FILE_H

#include <cstdio>
#include <string>

namespace tools {

// Opens `path` for a recording before the run: an existing file only with `force` (then
// truncated). Null, with the cause in `error`, when it cannot be written.
FILE* OpenRecording(const std::string& path, bool force, std::string* error);

}  // namespace tools

#endif  // TOOLS_RECORDING_FILE_H
