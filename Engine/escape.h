// Bytes as people read them: in the trace, in test messages and in the errors about input files.
// Kept apart from the board so that code which only reports on bytes need not link it.
#ifndef SIM_ESCAPE_H
#define SIM_ESCAPE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

// Shows control characters and bytes outside ASCII as escapes (\r, \n, \\, \xHH), and `quote`,
// when given, as \ and the quote, so the text can stand between a pair of them. With `max`, stops
// before the text would pass `max` characters, at a whole escape, and ends it in "...".
std::string Escape(std::string_view bytes, char quote = '\0', size_t max = std::string::npos);

}  // namespace sim

#endif  // SIM_ESCAPE_H
