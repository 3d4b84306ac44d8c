// Cryptographic primitives, behind one facade so that nothing else includes
// OpenSSL headers (the Windows build may keep OpenSSL or move to CNG here).
//
// Thread-safety: free functions are safe from any thread. A Hasher instance
// must not be shared between threads without external locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::crypto {

enum class HashKind { kMd5, kSha256 };

/// Incremental message digest.
class Hasher {
 public:
  explicit Hasher(HashKind kind);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void Update(const void* data, size_t n);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  /// The raw digest (16 bytes for MD5, 32 for SHA-256). Resets the hasher.
  std::string Final();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// One-shot digests; each returns raw bytes.
std::string Sha256(std::string_view data);
std::string Md5(std::string_view data);
std::string HmacSha256(std::string_view key, std::string_view data);

/// Lower-case hexadecimal of `raw`.
std::string Hex(std::string_view raw);

/// Opens an AES-256-GCM sealed message. `key` is 32 bytes, `nonce` 12 bytes,
/// `sealed` the ciphertext followed by its 16-byte tag. Fails with
/// "cipher: message authentication failed" when the tag does not verify.
Result<std::string> Aes256GcmOpen(std::string_view key, std::string_view nonce,
                                  std::string_view sealed,
                                  std::string_view aad = {});

/// Seals with AES-256-GCM (ciphertext followed by tag). For tests and tools.
Result<std::string> Aes256GcmSeal(std::string_view key, std::string_view nonce,
                                  std::string_view plain, std::string_view aad = {});

/// Verifies an Ed25519 signature of `message` against a raw 32-byte public key.
bool Ed25519Verify(std::string_view public_key, std::string_view message,
                   std::string_view signature);

/// `n` bytes from the OS's cryptographically secure random source.
std::string RandomBytes(size_t n);

/// A uniformly distributed integer in [0, bound) from a fast, per-thread
/// generator (not for secrets; used for jitter and temporary names).
uint64_t RandomBelow(uint64_t bound);

}  // namespace corvane::crypto
