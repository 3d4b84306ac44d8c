// Text helpers of the release check: trimming a version file and showing a
// reply body as a list of byte values.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace corvane::update {

/// `s` without leading and trailing white space: the ASCII white space and
/// the other Unicode White_Space characters (U+0085, U+00A0, U+1680,
/// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) in UTF-8.
/// Bytes that are not valid UTF-8 are never trimmed.
std::string_view TrimSpace(std::string_view s);

/// True when `s` is no plain text line: it holds a C0 control character
/// (line ends and tabs included), DEL, a C1 control (U+0080 to U+009F), or
/// bytes that are not valid UTF-8.
bool HasControlCharacters(std::string_view s);

/// The bytes of `s` as "[b1 b2 ...]" with decimal values; "[]" when empty.
std::string ByteList(std::string_view s);

}  // namespace corvane::update
