// Verification of a release executable against its detached signature: the
// Base64 text of a 64-byte Ed25519 signature, made with the release key
// built into the program, over the release's claim
//
//   corvane-cli/<version>/<os>_<arch>/<sha256 of the executable, lower-case hex>
//
// (UTF-8, no line end). Signing the version and the platform together with
// the bytes binds an image to what the server announces: a server cannot
// serve an older signed image under a newer version, nor one platform's
// image for another.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::update {

/// What a release signature covers.
struct ReleaseClaim {
  /// The version text exactly as it goes into the release path.
  std::string version;
  /// The platform as in the release path, e.g. "linux_amd64", "windows_amd64".
  std::string os_arch;
};

/// The text signed for `image` released as `claim`:
/// "corvane-cli/" version "/" os_arch "/" hex SHA-256 of image.
std::string SignedText(const ReleaseClaim& claim, std::string_view image);

/// Checks `signature_text` (Base64, surrounding white space allowed) as the
/// Ed25519 signature of SignedText(claim, image) under `public_key_b64`
/// (Base64 of the raw 32-byte key). Ok only when the signature verifies;
/// otherwise an error that says whether the key, the signature text or the
/// match failed.
Error VerifyRelease(std::string_view image, const ReleaseClaim& claim,
                    std::string_view signature_text, std::string_view public_key_b64);

}  // namespace corvane::update
