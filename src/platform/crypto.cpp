/*
 * Carries byte strings into OpenSSL and back for hashing, HMAC, AES-256-GCM, Ed25519 checks and
 * random numbers. A Hasher holds its OpenSSL context between calls: data goes in through Update
 * and the digest comes out of Final, which also readies it for another message. The one-shot
 * digests run that sequence on a temporary Hasher. The two cipher functions keep nothing between
 * calls; each sets up a fresh context with key and nonce, then feeds the additional data, then the
 * text, and deals with the tag last. RandomBelow draws its seed from RandomBytes and from then on
 * uses its own per-thread generator.
 */
#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <random>
#include <stdexcept>

namespace corvane::crypto {

struct Hasher::Impl {
  EVP_MD_CTX* ctx = nullptr;
  // Kept so that Final can start the same digest again.
  const EVP_MD* md = nullptr;
};

Hasher::Hasher(HashKind kind) : impl_(std::make_unique<Impl>()) {
  impl_->md = kind == HashKind::kMd5 ? EVP_md5() : EVP_sha256();
  impl_->ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(impl_->ctx, impl_->md, nullptr);
}

Hasher::~Hasher() {
  // A moved-from Hasher has a null impl_ and owns no context to free.
  if (impl_ && impl_->ctx) EVP_MD_CTX_free(impl_->ctx);
}
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::Update(const void* data, size_t n) { EVP_DigestUpdate(impl_->ctx, data, n); }

std::string Hasher::Final() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, out, &len);
  // A finalised context accepts no more data until it is initialised again, so this is what makes
  // the Hasher reusable.
  EVP_DigestInit_ex(impl_->ctx, impl_->md, nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Sha256(std::string_view data) {
  Hasher h(HashKind::kSha256);
  h.Update(data);
  return h.Final();
}

std::string Md5(std::string_view data) {
  Hasher h(HashKind::kMd5);
  h.Update(data);
  return h.Final();
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  // len is set by HMAC to 32 for SHA-256, so the unused rest of the buffer is left out.
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Hex(std::string_view raw) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  // The bytes must be unsigned: a negative char would index outside kDigits. 0xAF gives 10 and 15,
  // hence "af".
  for (unsigned char c : raw) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

namespace {
// Frees the context on every return path of the cipher functions.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};
const unsigned char* U(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
}  // namespace

Result<std::string> Aes256GcmOpen(std::string_view key, std::string_view nonce,
                                  std::string_view sealed, std::string_view aad) {
  constexpr size_t kTag = 16;
  if (key.size() != 32) return Error::New("crypto/aes: invalid key size");
  // Fewer than 16 bytes cannot even hold a tag. Exactly 16 is a valid length: an empty message
  // with its tag.
  if (sealed.size() < kTag) return Error::New("cipher: message authentication failed");
  CipherCtx c;
  std::string_view body = sealed.substr(0, sealed.size() - kTag);
  std::string_view tag = sealed.substr(sealed.size() - kTag);
  // GCM does not pad, so the plaintext is exactly as long as the ciphertext.
  std::string out(body.size(), '\0');
  int len = 0;
  // Done in three steps because the nonce length has to be set after the cipher is chosen and
  // before the nonce itself is given.
  if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, U(key), U(nonce)) != 1) {
    return Error::New("cipher: initialisation failed");
  }
  // A null output buffer tells OpenSSL that these bytes are authenticated but not decrypted. They
  // must go in before the body.
  if (!aad.empty() && EVP_DecryptUpdate(c.ctx, nullptr, &len, U(aad), static_cast<int>(aad.size())) != 1) {
    return Error::New("cipher: message authentication failed");
  }
  if (!body.empty() &&
      EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(out.data()), &len, U(body),
                        static_cast<int>(body.size())) != 1) {
    return Error::New("cipher: message authentication failed");
  }
  // The control call takes a non-const pointer, so it gets a copy instead of the caller's bytes.
  std::string tag_copy(tag);
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag_copy.data()) != 1) {
    return Error::New("cipher: message authentication failed");
  }
  int fin = 0;
  // The tag is compared here. Until this succeeds, out holds unauthenticated plaintext, so it must
  // not be returned any earlier.
  if (EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) != 1) {
    return Error::New("cipher: message authentication failed");
  }
  return out;
}

Result<std::string> Aes256GcmSeal(std::string_view key, std::string_view nonce,
                                  std::string_view plain, std::string_view aad) {
  if (key.size() != 32) return Error::New("crypto/aes: invalid key size");
  CipherCtx c;
  // Leaves room for the tag behind the ciphertext: 10 bytes of plaintext give 26 sealed bytes.
  std::string out(plain.size() + 16, '\0');
  int len = 0;
  if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, U(key), U(nonce)) != 1) {
    return Error::New("cipher: initialisation failed");
  }
  if (!aad.empty()) EVP_EncryptUpdate(c.ctx, nullptr, &len, U(aad), static_cast<int>(aad.size()));
  if (!plain.empty()) {
    EVP_EncryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(out.data()), &len, U(plain),
                      static_cast<int>(plain.size()));
  }
  int fin = 0;
  EVP_EncryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin);
  // The tag exists only once encryption is finalised. It goes right behind the ciphertext, where
  // Aes256GcmOpen splits it off.
  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
  return out;
}

bool Ed25519Verify(std::string_view public_key, std::string_view message,
                   std::string_view signature) {
  // The key is read as exactly 32 bytes below, so its length has to be checked first.
  if (public_key.size() != 32 || signature.size() != 64) return false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, U(public_key), 32);
  if (!pkey) return false;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // No digest is named because Ed25519 hashes the message itself, which also means the whole
  // message is passed in one call. Comparing with 1 turns both a mismatch and an OpenSSL error
  // into false.
  bool ok = EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(md, U(signature), signature.size(), U(message), message.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pkey);
  return ok;
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    // The OS random source failing is not recoverable.
    std::abort();
  }
  return out;
}

uint64_t RandomBelow(uint64_t bound) {
  // Without this, bound - 1 would wrap round to the largest uint64_t.
  if (bound == 0) return 0;
  // The initialiser runs once per thread, on its first call with a non-zero bound. It packs eight
  // random bytes into the seed, first byte highest: 0x01 then 0x02 gives 0x0102.
  thread_local std::mt19937_64 gen([] {
    std::string seed = RandomBytes(8);
    uint64_t s = 0;
    for (unsigned char c : seed) s = (s << 8) | c;
    return s;
  }());
  // The distribution includes both ends, so a bound of 6 gives 0 to 5, without the bias of a plain
  // remainder.
  return std::uniform_int_distribution<uint64_t>(0, bound - 1)(gen);
}

}  // namespace corvane::crypto
