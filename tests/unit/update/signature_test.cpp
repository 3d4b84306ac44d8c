#include "update/signature.h"

#include <gtest/gtest.h>

#include "release_fixture.h"

namespace corvane::update {
namespace {

using namespace testing;

TEST(VerifyRelease, AcceptsOnlyTheReleaseKeysSignatureOfTheExactBytes) {
  std::string image = kImage;
  std::string altered = image;
  altered[3] ^= 1;
  struct Case {
    const char* name;
    std::string image;
    std::string sig;
    std::string key;
    const char* error;  // nullptr: verifies
  } cases[] = {
      {"good", image, kImageSig, kDevPubkey, nullptr},
      {"good with line end", image, std::string(" ") + kImageSig + "\r\n", kDevPubkey, nullptr},
      {"altered image", altered, kImageSig, kDevPubkey,
       "release signature does not match the downloaded executable"},
      {"signed by another key", image, kImageSigOtherKey, kDevPubkey,
       "release signature does not match the downloaded executable"},
      {"checked against another key", image, kImageSig, kOtherPubkey,
       "release signature does not match the downloaded executable"},
      {"empty signature", image, "", kDevPubkey, "release signature is unreadable: 0 bytes instead of 64"},
      {"not base64", image, "not a signature!", kDevPubkey, "release signature is unreadable"},
      {"short", image, "AAAA", kDevPubkey, "release signature is unreadable: 3 bytes instead of 64"},
      {"no key", image, kImageSig, "", "the release key of this build is unreadable"},
  };
  for (const Case& c : cases) {
    Error err = VerifyRelease(c.image, c.sig, c.key);
    if (!c.error) {
      EXPECT_TRUE(err.ok()) << c.name << ": " << err.message();
    } else {
      ASSERT_FALSE(err.ok()) << c.name;
      EXPECT_EQ(err.message().rfind(c.error, 0), 0u) << c.name << ": " << err.message();
    }
  }
}

}  // namespace
}  // namespace corvane::update
