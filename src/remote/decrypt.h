// Opening a sealed token: AES-256-GCM whose key travels in the token itself.
//
//   bytes 0..31    AES-256 key
//   bytes 32..43   GCM nonce
//   bytes 44..end  ciphertext followed by the 16-byte tag (no additional data)
//
// Thread-safety: pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::remote {

/// The plaintext of a sealed token. Fails with "invalid encrypted data: too
/// short" under 60 bytes, "cipher creation error: ...", "GCM creation error:
/// ..." when the cipher cannot be set up, and "decryption error: cipher:
/// message authentication failed" when the tag does not verify.
Result<std::string> DecryptBytes(std::string_view sealed);

}  // namespace corvane::remote
