// Standard Base64: the encoder and the strict decoder.
#include "base/base64.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  // "foo" fills one whole group and gives "Zm9v". The byte left over, 0x62, splits into 24 and 32,
  // which are "Y" and "g", and two "=" fill the group.
  EXPECT_EQ(Base64Encode("foob"), "Zm9vYg==");
  auto d = Base64DecodeStrict("Zm9vYg==");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, "foob");
  EXPECT_FALSE(Base64DecodeStrict("Zm9v!g==").ok());

  // RFC 4648, section 10, and bytes that use the last two symbols.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\x10\xff\xee", 5), "AP8Q/+4="},
      {"\xfb\xff\xbf", "+/+/"},
  };
  // Both directions are checked for each row. The last one covers the symbols for 62 and 63: fb ff
  // bf splits into 62, 63, 62, 63, hence "+/+/".
  for (const auto& [raw, text] : vectors) {
    EXPECT_EQ(Base64Encode(raw), text);
    Result<std::string> back = Base64DecodeStrict(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().message();
    EXPECT_EQ(*back, raw) << text;
  }
}

TEST(Base64, StrictDecoderRefusesAnythingButExactText) {
  // Length is judged before any character: "Zm9v\nYg==" has nine bytes, so it reports the length
  // and not the newline at byte 4. In "Zm=v" the "=" at byte 2 may start the padding, so the fault
  // lies at byte 3, where a second "=" had to follow.
  const std::pair<const char*, const char*> rows[] = {
      {"Zm9", "illegal base64 data: bad length"},
      {"Zm9vYg=", "illegal base64 data: bad length"},
      {"Zm9v\nYg==", "illegal base64 data: bad length"},
      {"Zm9vYg=\n", "illegal base64 data at input byte 7"},  // no white space skipped
      {" Zm9", "illegal base64 data at input byte 0"},
      {"Zm9v!g==", "illegal base64 data at input byte 4"},
      {"Zm9v-_==", "illegal base64 data at input byte 4"},   // URL alphabet
      {"Zg==Zm9v", "illegal base64 data at input byte 2"},   // padding before the end
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zm=v", "illegal base64 data at input byte 3"},
  };
  for (const auto& [text, error] : rows) {
    Result<std::string> d = Base64DecodeStrict(text);
    ASSERT_FALSE(d.ok()) << text;
    EXPECT_EQ(d.error().message(), error) << text;
  }
}

TEST(Base64, ValueOfEachCharacter) {
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  int seen = 0;
  // All 256 byte values are tried, so "=" and bytes from 128 up, negative where char is signed,
  // must give -1 too.
  for (int c = 0; c < 256; ++c) {
    const int v = Base64Value(static_cast<char>(c));
    const size_t at = alphabet.find(static_cast<char>(c));
    EXPECT_EQ(v, at == std::string::npos ? -1 : static_cast<int>(at)) << c;
    seen += v >= 0;
  }
  EXPECT_EQ(seen, 64);
}

}  // namespace
}  // namespace corvane
