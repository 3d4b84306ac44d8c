/*
 * Opens a sealed token by cutting it at fixed offsets into key, nonce and ciphertext with tag, and
 * words any failure after the stage it came from.
 */
#include "remote/decrypt.h"

#include "platform/crypto.h"

namespace corvane::remote {

namespace {
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
}  // namespace

Result<std::string> DecryptBytes(std::string_view sealed) {
  // The minimum is 32 + 12 + 16 = 60 bytes; exactly 60 leaves a body that is just the tag.
  if (sealed.size() < kKeySize + kNonceSize + kTagSize) {
    return Error::New("invalid encrypted data: too short");
  }
  std::string_view key = sealed.substr(0, kKeySize);
  std::string_view nonce = sealed.substr(kKeySize, kNonceSize);
  std::string_view body = sealed.substr(kKeySize + kNonceSize);
  Result<std::string> plain = crypto::Aes256GcmOpen(key, nonce, body);
  if (plain.ok()) return plain;
  // The stage is told from the exact message text, so these strings must stay equal to those of
  // Aes256GcmOpen; any other message counts as a decryption error.
  const std::string& why = plain.error().message();
  if (why == "crypto/aes: invalid key size") return Error::Wrap("cipher creation error", plain.error());
  if (why == "cipher: initialisation failed") return Error::Wrap("GCM creation error", plain.error());
  return Error::Wrap("decryption error", plain.error());
}

}  // namespace corvane::remote
