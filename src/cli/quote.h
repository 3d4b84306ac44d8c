// Quoting of user text inside messages the way Go's %q writes it, so that
// a value with control characters or broken UTF-8 is shown unambiguously.
//
// Thread-safety: pure function.
#pragma once

#include <string>
#include <string_view>

namespace corvane::cli {

/// `s` in double quotes with `"` and `\` escaped, the C escapes \a \b \f \n
/// \r \t \v, other control bytes as \xNN, bytes that are not valid UTF-8 as
/// \xNN, non-printable code points (C1 controls, format characters, spaces
/// other than U+0020, private use) as \uNNNN or \UNNNNNNNN; other text as is.
std::string GoQuote(std::string_view s);

}  // namespace corvane::cli
