/*
 * Checks the digests and HMAC against known values, and AES-256-GCM by sealing, opening and
 * tampering.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

namespace corvane::crypto {
namespace {

TEST(CryptoTest, KnownDigests) {
  EXPECT_EQ(Hex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  // RFC 4231 test case 2.
  EXPECT_EQ(Hex(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CryptoTest, GcmRoundTripAndTamper) {
  // AES-256 takes a 32-byte key, and 12 bytes is the usual GCM nonce length.
  std::string key(32, 'k'), nonce(12, 'n');
  auto sealed = Aes256GcmSeal(key, nonce, "secret text");
  ASSERT_TRUE(sealed.ok());
  auto opened = Aes256GcmOpen(key, nonce, *sealed);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, "secret text");
  // One flipped bit in a copy is enough for the tag check to fail, so no altered text comes back.
  std::string bad = *sealed;
  bad[0] ^= 1;
  auto failed = Aes256GcmOpen(key, nonce, bad);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "cipher: message authentication failed");
}

}  // namespace
}  // namespace corvane::crypto
