// Double-quoted string literals in the style of Go's %q verb, for messages
// that show user-supplied names: `"` and `\` are escaped, control and other
// non-printable characters are written as escapes (\n, \t, \x1b, \u00a0),
// bytes that are not valid UTF-8 as \xNN; printable characters, non-ASCII
// ones included, stay as they are.
//
// Thread-safety: pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

/// `text` as a double-quoted, escaped literal.
std::string GoQuote(std::string_view text);

}  // namespace corvane
