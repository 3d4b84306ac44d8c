/*
 * Checks the text that a release signature covers and the verdict of VerifyRelease on good and bad
 * signatures. The signed text joins the version, the platform and the image's digest, so a
 * signature holds for one image under one claim. The table changes the image, claim, signature or
 * key and compares the error, using signatures prepared in the fixture.
 */
#include "update/signature.h"

#include <gtest/gtest.h>

#include "release_fixture.h"

namespace corvane::update {
namespace {

using namespace testing;

// An empty version still keeps its slash, so the platform and digest stay in their places.
TEST(SignedText, IsTheClaimWithTheImagesDigest) {
  EXPECT_EQ(SignedText({"0.2.0", "linux_amd64"}, kImage),
            "corvane-cli/0.2.0/linux_amd64/"
            "4796294a8bfe643c3fa474d3f9f2d30c8ee9bef6acf898169c547e73b3d4bbd7");
  EXPECT_EQ(SignedText({"", "windows_amd64"}, ""),
            "corvane-cli//windows_amd64/"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(VerifyRelease, AcceptsOnlyTheReleaseKeysSignatureOfTheClaimedRelease) {
  const ReleaseClaim claimed{"0.2.0", "linux_amd64"};
  std::string image = kImage;
  std::string altered = image;
  // Flips one bit and keeps the length: the "b" of "#!/bin/sh" becomes "c".
  altered[3] ^= 1;
  // Shared by the cases where a well-formed signature does not fit, whatever the cause: image,
  // version, platform or key.
  const std::string mismatch =
      "release signature does not match the downloaded executable of version \"0.2.0\" for "
      "linux_amd64";
  // Blanks and line ends around a signature are accepted. The version is compared as written, so
  // "v0.2.0" does not match a signature for "0.2.0". "AAAA" is four Base64 characters of 6 bits
  // each, 24 bits, hence the 3 bytes in its message.
  struct Case {
    const char* name;
    std::string image;
    ReleaseClaim claim;
    std::string sig;
    std::string key;
    std::string error;  // empty: verifies
  } cases[] = {
      {"good", image, claimed, kImageSig, kDevPubkey, ""},
      {"good with line end", image, claimed, std::string(" ") + kImageSig + "\r\n", kDevPubkey, ""},
      {"altered image", altered, claimed, kImageSig, kDevPubkey, mismatch},
      {"signed as an older version", image, claimed, kImageSigVersion015, kDevPubkey, mismatch},
      {"older version's signature checked as such", image, {"0.1.5", "linux_amd64"},
       kImageSigVersion015, kDevPubkey, ""},
      {"signed for another platform", image, claimed, kImageSigWindows, kDevPubkey, mismatch},
      {"signature of the bytes alone", image, claimed, kImageSigBytesOnly, kDevPubkey, mismatch},
      {"version written otherwise", image, {"v0.2.0", "linux_amd64"}, kImageSig, kDevPubkey,
       "release signature does not match the downloaded executable of version \"v0.2.0\" for "
       "linux_amd64"},
      {"signed by another key", image, claimed, kImageSigOtherKey, kDevPubkey, mismatch},
      {"checked against another key", image, claimed, kImageSig, kOtherPubkey, mismatch},
      {"empty signature", image, claimed, "", kDevPubkey,
       "release signature is unreadable: 0 bytes instead of 64"},
      {"not base64", image, claimed, "not a signature!", kDevPubkey,
       "release signature is unreadable: "},
      {"short", image, claimed, "AAAA", kDevPubkey,
       "release signature is unreadable: 3 bytes instead of 64"},
      {"no key", image, claimed, kImageSig, "", "the release key of this build is unreadable: "},
  };
  for (const Case& c : cases) {
    Error err = VerifyRelease(c.image, c.claim, c.sig, c.key);
    if (c.error.empty()) {
      EXPECT_TRUE(err.ok()) << c.name << ": " << err.message();
    } else if (c.error.ends_with(": ")) {
      // An expected text ending in ": " fixes only the start of the message and leaves the detail
      // after it open. Searching with rfind from position 0 can match only at the start, so a
      // result of 0 means the prefix is there.
      ASSERT_FALSE(err.ok()) << c.name;
      EXPECT_EQ(err.message().rfind(c.error, 0), 0u) << c.name << ": " << err.message();
    } else {
      EXPECT_EQ(err.message(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace corvane::update
