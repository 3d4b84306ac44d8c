/*
 * Checks the hashes, the HMAC and the AES-256-GCM pair. Digests pass through Hex and are compared
 * with fixed lower-case strings, so a mismatch may lie in the algorithm or in the encoder. Sealing
 * has no fixed ciphertext here: it is checked by opening its own output, then a changed copy.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::crypto {
namespace {

TEST(CryptoTest, KnownDigests) {
  EXPECT_EQ(Hex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  // RFC 4231 test case 2.
  EXPECT_EQ(Hex(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CryptoTest, HmacOfKeysShorterThanLongerThanAndExactlyOneBlock) {
  struct Row {
    std::string key, data, hex;
  };
  // SHA-256 works on 64-byte blocks: HMAC pads the 20-byte key with zeros, hashes the 131-byte key
  // first and takes the 64-byte key as it is.
  const Row rows[] = {
      // RFC 4231 test cases 1 and 6.
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(64, 'k'), "a key of exactly one block",
       "1476be0de827a210216bd97a701adf491308394981da47d2d0fd9311774fc05d"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Hex(HmacSha256(row.key, row.data)), row.hex) << row.key.size() << " bytes of key";
  }
}

TEST(CryptoTest, GcmRoundTripAndTamper) {
  std::string key(32, 'k'), nonce(12, 'n');
  auto sealed = Aes256GcmSeal(key, nonce, "secret text");
  ASSERT_TRUE(sealed.ok());
  auto opened = Aes256GcmOpen(key, nonce, *sealed);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, "secret text");
  std::string bad = *sealed;
  // XOR with 1 is sure to change the byte, and one flipped bit must make the whole open fail.
  bad[0] ^= 1;
  auto failed = Aes256GcmOpen(key, nonce, bad);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "cipher: message authentication failed");
}

}  // namespace
}  // namespace corvane::crypto
