/*
 * Compares the Base64 decoder's two results, the bytes and the error, over a table of texts. Input
 * is read in groups of four characters with line breaks skipped, and whole groups decoded before
 * the first rejected character are kept beside the error. A second test covers bytes that are not
 * text.
 */
#include "remote/base64.h"

#include <gtest/gtest.h>

namespace corvane::remote {
namespace {

struct Case {
  const char* text;
  std::string bytes;  // what was decoded before stopping
  const char* err;    // "" when clean
};

TEST(DecodeBase64, DecodesUpToTheFirstRejectedCharacter) {
  // Offsets count from zero. A bad character is named by its own position, 6 for the star, while
  // an unpadded tail is named by where its group starts: QUJDQUI gives 4.
  const Case cases[] = {
      {"", "", ""},
      {"QUJD", "ABC", ""},
      {"QUI=", "AB", ""},
      {"QQ==", "A", ""},
      {"QU\r\nJD\n", "ABC", ""},                 // line breaks anywhere are skipped
      {"\n\r", "", ""},
      {"QUJD QUJD", "ABC", "illegal base64 data at input byte 4"},
      {" QUJD", "", "illegal base64 data at input byte 0"},
      {"QUJDQU*D", "ABC", "illegal base64 data at input byte 6"},  // partial group dropped
      {"QUJDQUI", "ABC", "illegal base64 data at input byte 4"},   // unpadded tail
      {"QUJDQ", "ABC", "illegal base64 data at input byte 4"},
      {"QUI=x", "AB", "illegal base64 data at input byte 4"},      // after the padding
      {"QUI=\n", "AB", ""},
      {"QQ=", "", "illegal base64 data at input byte 3"},          // half the padding
      {"QQ=x", "", "illegal base64 data at input byte 2"},
      {"Q===", "", "illegal base64 data at input byte 1"},
      {"=QUJ", "", "illegal base64 data at input byte 0"},
      {"QUJD-_", "ABC", "illegal base64 data at input byte 4"},    // URL alphabet rejected
      {"C:\\token.json", "", "illegal base64 data at input byte 1"},
  };
  for (const Case& c : cases) {
    Base64Decoded d = DecodeBase64(c.text);
    EXPECT_EQ(d.bytes, c.bytes) << "text: " << c.text;
    EXPECT_EQ(d.err.message(), c.err) << "text: " << c.text;
  }
}

TEST(DecodeBase64, BinaryBytesSurviveTheRoundTrip) {
  // AP8Q holds 00 ff 10 and /+4= holds ff ee.
  Base64Decoded d = DecodeBase64("AP8Q/+4=");
  ASSERT_TRUE(d.err.ok());
  // The length is given because the first byte is zero; from the literal alone the string would be
  // empty.
  EXPECT_EQ(d.bytes, std::string("\x00\xff\x10\xff\xee", 5));
}

}  // namespace
}  // namespace corvane::remote
