// Verification of a release executable against its detached signature: the
// Base64 text of the 64-byte Ed25519 signature of the executable's bytes,
// checked with the release key built into the program.
//
// Thread-safety: pure function.
#pragma once

#include <string_view>

#include "base/error.h"

namespace corvane::update {

/// Checks `signature_text` (Base64, surrounding white space allowed) as the
/// Ed25519 signature of `image` under `public_key_b64` (Base64 of the raw
/// 32-byte key). Ok only when the signature verifies; otherwise an error
/// that says whether the key, the signature text or the match failed.
Error VerifyRelease(std::string_view image, std::string_view signature_text,
                    std::string_view public_key_b64);

}  // namespace corvane::update
