/*
 * Hashes, authenticates, encrypts, checks signatures and draws random numbers through OpenSSL,
 * passing binary data as strings. The one-shot digests and Hasher both take their algorithm from
 * Method, whose two digests are shared by the whole process, and the HMAC is two passes of Digest.
 * Sealing and opening agree on one layout, the ciphertext followed by a 16-byte tag, and need the
 * same key, nonce and additional data. RandomBytes draws from OpenSSL's generator, while
 * RandomBelow uses it only to seed a generator of its own on each thread.
 */
#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <random>
#include <stdexcept>

namespace corvane::crypto {

namespace {

// The digests, fetched from OpenSSL once: a digest named by EVP_sha256()
// is looked up again at every initialisation, which costs more than
// hashing a request's few hundred bytes.
const EVP_MD* Method(HashKind kind) {
  // A fetch that finds no such digest gives null, and the built-in one stands in. Static locals
  // are initialised once even when threads race to the first call.
  static const EVP_MD* const sha256 = [] {
    const EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return m ? m : EVP_sha256();
  }();
  static const EVP_MD* const md5 = [] {
    const EVP_MD* m = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return m ? m : EVP_md5();
  }();
  return kind == HashKind::kMd5 ? md5 : sha256;
}

// The digest of the concatenation of `a` and `b` into `out`; its length.
// A context of its own per call: a thread_local one would need a
// destructor at thread exit, and the Windows runtime's machinery for those
// (a thread key deleted by a static destructor) can deadlock the process's
// exit against threads still running then.
unsigned int Digest(HashKind kind, std::string_view a, std::string_view b, unsigned char* out) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex2(ctx, Method(kind), nullptr);
  EVP_DigestUpdate(ctx, a.data(), a.size());
  if (!b.empty()) EVP_DigestUpdate(ctx, b.data(), b.size());
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, out, &len);
  EVP_MD_CTX_free(ctx);
  return len;
}

}  // namespace

struct Hasher::Impl {
  EVP_MD_CTX* ctx = nullptr;
  // Kept so that Final can start the next message. It comes from Method and lasts as long as the
  // process, so the destructor frees ctx alone.
  const EVP_MD* md = nullptr;
};

Hasher::Hasher(HashKind kind) : impl_(std::make_unique<Impl>()) {
  impl_->md = Method(kind);
  impl_->ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex2(impl_->ctx, impl_->md, nullptr);
}

Hasher::~Hasher() {
  if (impl_ && impl_->ctx) EVP_MD_CTX_free(impl_->ctx);
}
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::Update(const void* data, size_t n) { EVP_DigestUpdate(impl_->ctx, data, n); }

std::string Hasher::Final() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, out, &len);
  // A finished context takes no more data until it is initialised again; doing so here lets the
  // same Hasher start a new message with nothing carried over.
  EVP_DigestInit_ex2(impl_->ctx, impl_->md, nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Sha256(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  const unsigned int len = Digest(HashKind::kSha256, data, {}, out);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Md5(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  const unsigned int len = Digest(HashKind::kMd5, data, {}, out);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  // RFC 2104 on the fetched digest: OpenSSL's HMAC() sets up a MAC object
  // of its own for every call.
  constexpr size_t kBlock = 64;
  unsigned char k[kBlock] = {};
  // A key of up to 64 bytes is used as it is, followed by the zeros already in k. A longer one is
  // replaced by its digest: 65 bytes become 32 bytes and 32 zeros.
  if (key.size() > kBlock) {
    Digest(HashKind::kSha256, key, {}, k);
  } else {
    std::memcpy(k, key.data(), key.size());
  }
  char ipad[kBlock], opad[kBlock];
  // A key byte of 0x0b gives 0x3d in ipad and 0x57 in opad. The inner digest covers ipad and the
  // data, the outer one opad and the inner digest.
  for (size_t i = 0; i < kBlock; ++i) {
    ipad[i] = static_cast<char>(k[i] ^ 0x36);
    opad[i] = static_cast<char>(k[i] ^ 0x5c);
  }
  unsigned char inner[EVP_MAX_MD_SIZE];
  const unsigned int inner_len =
      Digest(HashKind::kSha256, std::string_view(ipad, kBlock), data, inner);
  unsigned char out[EVP_MAX_MD_SIZE];
  const unsigned int len =
      Digest(HashKind::kSha256, std::string_view(opad, kBlock),
             std::string_view(reinterpret_cast<char*>(inner), inner_len), out);
  // A plain memset of arrays that are not read again may be optimised away; OPENSSL_cleanse is
  // made not to be.
  OPENSSL_cleanse(k, sizeof k);
  OPENSSL_cleanse(ipad, sizeof ipad);
  OPENSSL_cleanse(opad, sizeof opad);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Hex(std::string_view raw) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  // The bytes are taken as unsigned so that the shift cannot give a negative index: 0xe9 gives 14
  // and 9, hence "e9".
  for (unsigned char c : raw) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

namespace {
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Frees the context on every early return of the cipher functions. A copy of this struct would
  // free it twice.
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
  // Exactly 16 bytes pass: that is the tag of an empty message, and body is then empty.
  if (sealed.size() < kTag) return Error::New("cipher: message authentication failed");
  CipherCtx c;
  std::string_view body = sealed.substr(0, sealed.size() - kTag);
  std::string_view tag = sealed.substr(sealed.size() - kTag);
  std::string out(body.size(), '\0');
  int len = 0;
  // The cipher is chosen first, without key or nonce, because the nonce's length must be set
  // before the nonce itself is read.
  if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, U(key), U(nonce)) != 1) {
    return Error::New("cipher: initialisation failed");
  }
  if (!aad.empty() && EVP_DecryptUpdate(c.ctx, nullptr, &len, U(aad), static_cast<int>(aad.size())) != 1) {
    return Error::New("cipher: message authentication failed");
  }
  if (!body.empty() &&
      EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(out.data()), &len, U(body),
                        static_cast<int>(body.size())) != 1) {
    return Error::New("cipher: message authentication failed");
  }
  // The control call takes a pointer to non-const data, which a string_view does not give.
  std::string tag_copy(tag);
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag_copy.data()) != 1) {
    return Error::New("cipher: message authentication failed");
  }
  int fin = 0;
  // The tag is compared only here, after the body has been decrypted, so out must not reach the
  // caller before this succeeds.
  if (EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) != 1) {
    return Error::New("cipher: message authentication failed");
  }
  return out;
}

Result<std::string> Aes256GcmSeal(std::string_view key, std::string_view nonce,
                                  std::string_view plain, std::string_view aad) {
  if (key.size() != 32) return Error::New("crypto/aes: invalid key size");
  CipherCtx c;
  // Room for the ciphertext, as long as the plain text, and the tag behind it: 100 bytes give 116,
  // with the tag at offset 100. The nonce is not included, so the caller must keep it for opening,
  // and GCM requires a new one for each message under a key.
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
  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
  return out;
}

bool Ed25519Verify(std::string_view public_key, std::string_view message,
                   std::string_view signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, U(public_key), 32);
  if (!pkey) return false;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // The digest argument is null because Ed25519 does its own hashing, which also calls for the
  // one-shot verify. Only a result of 1 means a valid signature; errors can be negative, so
  // testing for non-zero would accept them.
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
  // Without this, bound - 1 would wrap round to the largest uint64_t. A bound of 6 gives 0 to 5.
  if (bound == 0) return 0;
  // One generator per thread needs no lock. Its output is not of cryptographic quality, so keys
  // and nonces belong to RandomBytes.
  thread_local std::mt19937_64 gen([] {
    std::string seed = RandomBytes(8);
    uint64_t s = 0;
    for (unsigned char c : seed) s = (s << 8) | c;
    return s;
  }());
  return std::uniform_int_distribution<uint64_t>(0, bound - 1)(gen);
}

}  // namespace corvane::crypto
