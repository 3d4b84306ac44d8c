// Standard Base64 (the "+" and "/" alphabet with "=" padding): the encoder
// for request digests and test fixtures, and a strict decoder for text that
// must be exactly well formed (release keys and signatures). The token and
// credentials documents are read by the lenient decoder in remote/base64.h,
// which shares the alphabet through Base64Value.
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane {

/// The value (0 to 63) of `c` in the standard alphabet; -1 for any other
/// character, "=" included.
int Base64Value(char c);

/// Standard Base64 of `raw`, padded with "=" to a multiple of four.
std::string Base64Encode(std::string_view raw);

/// Strict decoding: the length is a multiple of four, every character is of
/// the alphabet, "=" appears only as the last one or two characters, and
/// nothing (not even a line break) is skipped. Fails with "illegal base64
/// data: bad length" or "illegal base64 data at input byte N".
Result<std::string> Base64DecodeStrict(std::string_view text);

}  // namespace corvane
