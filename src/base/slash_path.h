// Lexical operations on slash-separated paths (object keys and URL paths),
// independent of the host's own path rules.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

/// The shortest equivalent path: empty elements and "." dropped, "x/.."
/// collapsed, ".." after a leading "/" dropped, no trailing "/" (except for
/// "/" itself); a result cleaned to nothing is ".".
std::string CleanSlashPath(std::string_view path);

/// `a` and `b` joined with "/" and cleaned; an empty side is left out, and
/// two empty sides give "".
std::string SlashJoin(std::string_view a, std::string_view b);

/// The last element, trailing "/" ignored; "" gives "." and a path of only
/// "/" gives "/".
std::string SlashBase(std::string_view path);

}  // namespace corvane
