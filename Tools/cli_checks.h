// Checks of lte-sim's arguments beyond CLI11's own, in the words a user needs when one is wrong.
#ifndef TOOLS_CLI_CHECKS_H
#define TOOLS_CLI_CHECKS_H

#include <CLI/CLI.hpp>
#include <string>

namespace tools {

// Text that is a number as CLI11 reads one. Checked before a range, which would call text that
// is no number at all "not in range".
CLI::Validator IsNumber();

// The file of an output option. Standard output carries the console and nothing else, so "-"
// cannot mean it; taken as a file name it would write a file named "-" where the user looks for
// none, so it is refused. "./-" still names such a file.
CLI::Validator NotStandardOutput();

}  // namespace tools

#endif  // TOOLS_CLI_CHECKS_H
