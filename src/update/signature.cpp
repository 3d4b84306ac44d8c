// Thread-safety: see signature.h.
#include "update/signature.h"

#include "base/base64.h"
#include "base/go_quote.h"
#include "platform/crypto.h"
#include "update/version_text.h"

namespace corvane::update {

// The signer must produce this text byte for byte. For version v1.2.0 on linux_amd64 it is
// "corvane-cli/v1.2.0/linux_amd64/" and 64 hex digits.
std::string SignedText(const ReleaseClaim& claim, std::string_view image) {
  std::string text = "corvane-cli/";
  text.append(claim.version).append("/").append(claim.os_arch).append("/");
  text.append(crypto::Hex(crypto::Sha256(image)));
  return text;
}

Error VerifyRelease(std::string_view image, const ReleaseClaim& claim,
                    std::string_view signature_text, std::string_view public_key_b64) {
  // The key is checked before the signature, so a build with a bad key reports that first. The
  // strict decoder gets its text without surrounding white space.
  Result<std::string> key = Base64DecodeStrict(TrimSpace(public_key_b64));
  if (!key.ok()) return Error::Wrap("the release key of this build is unreadable", key.error());
  if (key->size() != 32) {
    return Error::New("the release key of this build is unreadable: " + std::to_string(key->size()) +
                      " bytes instead of 32");
  }
  Result<std::string> sig = Base64DecodeStrict(TrimSpace(signature_text));
  if (!sig.ok()) return Error::Wrap("release signature is unreadable", sig.error());
  // The length is that of the decoded bytes, not of the Base64 text, which has 88 characters for
  // 64 bytes.
  if (sig->size() != 64) {
    return Error::New("release signature is unreadable: " + std::to_string(sig->size()) +
                      " bytes instead of 64");
  }
  // The text is rebuilt from the caller's claim and image, so a different version, platform or
  // image byte fails here.
  if (!crypto::Ed25519Verify(*key, SignedText(claim, image), *sig)) {
    return Error::New("release signature does not match the downloaded executable of version " +
                      GoQuote(claim.version) + " for " + claim.os_arch);
  }
  return Error();
}

}  // namespace corvane::update
