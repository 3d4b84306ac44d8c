// The Base64 reading used for tokens and credentials documents: the standard
// alphabet (base/base64.h) with "=" padding, carriage returns and line feeds
// skipped anywhere. Unlike the strict decoder there it hands back what it
// decoded before it stopped, because a sealed token followed by stray
// characters must still open.
//
// Thread-safety: pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::remote {

struct Base64Decoded {
  /// The bytes of every complete 4-character group before the first
  /// rejected character (all of them when the text is clean).
  std::string bytes;
  /// Ok when the whole text decoded; otherwise "illegal base64 data at input
  /// byte N", N being the offset in `text` where decoding stopped.
  Error err;
};

/// Decodes standard Base64 text.
Base64Decoded DecodeBase64(std::string_view text);

}  // namespace corvane::remote
