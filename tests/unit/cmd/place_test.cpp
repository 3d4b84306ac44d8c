#include "cmd/place.h"

#include <gtest/gtest.h>

namespace corvane::cmd {
namespace {

// The joined path is also cleaned: repeated slashes and "." go, ".." removes the part before it,
// and a trailing slash is dropped. ".." can't climb above "/", but a relative path keeps the
// surplus: "rel" with "../../x" gives "../x". Backslashes are ordinary characters.
TEST(PlaceTest, SlashJoin) {
  struct Case {
    const char* a;
    const char* b;
    const char* want;
  } cases[] = {
      {"/root", "users/7/", "/root/users/7"},
      {"", "users/7/", "users/7"},
      {"/root/users/7", "../8", "/root/users/8"},
      {"", "", ""},
      {"a", "..", "."},
      {"/", "..", "/"},
      {"/", "", "/"},
      {"/root", "a//b/./c/", "/root/a/b/c"},
      {"rel", "../../x", "../x"},
      {"/my dir", "reports\\2024\\", "/my dir/reports\\2024\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(SlashJoin(c.a, c.b), c.want) << c.a << " + " << c.b;
}

TEST(PlaceTest, ParseAndWriteBack) {
  struct Case {
    const char* base;
    const char* join;  // nullptr: path left unchanged
    const char* want;
  } cases[] = {
      {"s3://bucket/root", "users/7/", "s3://bucket/root/users/7"},
      {"s3://bucket", "users/7/", "s3://bucket/users/7"},
      {"s3://bucket/my%20dir/", nullptr, "s3://bucket/my%20dir/"},
      {"s3://bucket/root", "my docs", "s3://bucket/root/my%20docs"},
      {"s3://bucket/root", "a*b?c", "s3://bucket/root/a%2Ab%3Fc"},
      {"s3://bucket/root", "reports\\2024\\", "s3://bucket/root/reports%5C2024%5C"},
      {"s3://bucket/root", "\xc3\xa9t\xc3\xa9", "s3://bucket/root/%C3%A9t%C3%A9"},
      {"s3://bucket/root", "k$&+,:;=@~-._", "s3://bucket/root/k$&+,:;=@~-._"},
      {"s3://bucket", nullptr, "s3://bucket"},
  };
  for (const Case& c : cases) {
    auto p = ParsePlace(c.base);
    ASSERT_TRUE(p.ok()) << c.base;
    if (c.join) SetPath(&*p, SlashJoin(p->path, c.join));
    EXPECT_EQ(PlaceText(*p), c.want) << c.base;
  }
}

TEST(PlaceTest, DecodesPath) {
  auto p = ParsePlace("s3://bucket/my%20dir");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->authority, "bucket");
  EXPECT_EQ(p->path, "/my dir");
  EXPECT_EQ(ParsePlace("s3://bucket/")->path, "/");
  EXPECT_EQ(ParsePlace("s3://bucket")->path, "");
}

TEST(PlaceTest, RejectsMalformed) {
  // The bad forms are a cut or non-hex escape, a control byte in path or authority, and a scheme
  // starting with a digit.
  for (const char* bad : {"s3://bucket/a%2", "s3://bucket/a%zz", "s3://bucket/a\nb", "s3://bu\x01cket/",
                          "1s3://bucket/", "s3://b%zz/"}) {
    auto p = ParsePlace(bad);
    ASSERT_FALSE(p.ok()) << bad;
    EXPECT_EQ(p.error().message(), "unsupported destination");
  }
}

}  // namespace
}  // namespace corvane::cmd
