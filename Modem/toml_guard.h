// Where toml++ 3.3 would misbehave on a file that is otherwise valid TOML: found before it parses.
//
// Its test for Unicode whitespace is undefined for most code points outside ASCII (its generated
// table reaches code it marks unreachable, e.g. for U+00A1 to U+0499 and U+FB26 to U+FEFE). A copy
// of the file with every byte outside ASCII made '?' keeps it from the places outside strings and
// comments (and from the one after a backslash: '\?' is no escape, so the copy fails); inside a
// multi-line basic string it still tests the first character after a line-ending backslash that
// is no space, tab or line break.
#ifndef MODEM_TOML_GUARD_H
#define MODEM_TOML_GUARD_H

#include <cstddef>
#include <optional>
#include <string_view>

namespace modem {

// The offset of the first byte outside ASCII at one of those places in `text`, which must lex as
// TOML (its ASCII copy parsed), or nullopt.
std::optional<size_t> WhitespaceTestedByte(std::string_view text);

}  // namespace modem

#endif  // MODEM_TOML_GUARD_H
