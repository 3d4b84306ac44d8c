/*
 * Checks the updater's text helpers by calling each with literal input and comparing the whole
 * result. They cover the path of the version file, the download and signature addresses, the
 * release root, white space trimming and the decimal byte list. One test also changes an
 * environment variable of the process, so its steps depend on their order.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/env.h"
#include "update/release_paths.h"
#include "update/version_text.h"

namespace corvane::update {
namespace {

// The running version decides first: without a lowercase "v" the path is /unstable whatever the
// channel, as "stable" with "V1.2.0" shows. Otherwise the channel must be exactly "unstable" to
// leave /latest.
TEST(ChannelPath, ChoosesVersionFile) {
  struct Case {
    const char* channel;
    const char* running;
    const char* want;
  } cases[] = {
      {"stable", "0.1.0", "/unstable"},  // a build without "v" follows unstable
      {"unstable", "0.1.0", "/unstable"},
      {"stable", "v1.2.0", "/latest"},
      {"unstable", "v1.2.0", "/unstable"},
      {"beta", "v1.2.0", "/latest"},  // unknown channels behave as stable
      {"Unstable", "v1.2.0", "/latest"},
      {"", "v1.2.0", "/latest"},
      {"stable", "V1.2.0", "/unstable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChannelPath(c.channel, c.running), c.want) << c.channel << " " << c.running;
  }
}

TEST(ReleasePaths, ExecutableAndSignatureAddresses) {
  std::string base = ReleaseBase("http://r.example");
  EXPECT_EQ(base, "http://r.example/corvane-cli");
  EXPECT_EQ(ExecutableUrl(base, "0.2.0", "linux", "amd64", ""),
            "http://r.example/corvane-cli/0.2.0/corvane-cli_0.2.0_linux_amd64/corvane-cli");
  EXPECT_EQ(ExecutableUrl(base, "0.2.0", "windows", "amd64", ".exe"),
            "http://r.example/corvane-cli/0.2.0/corvane-cli_0.2.0_windows_amd64/corvane-cli.exe");
  // An empty version is not refused; it leaves "//" and "__" in the address.
  EXPECT_EQ(ExecutableUrl(base, "", "windows", "amd64", ".exe"),
            "http://r.example/corvane-cli//corvane-cli__windows_amd64/corvane-cli.exe");
  EXPECT_EQ(SignatureUrl("http://h/x/corvane-cli"), "http://h/x/corvane-cli.sig");
}

TEST(ReleasePaths, EnvironmentOverridesBuildRoot) {
  // A value inherited from the shell would decide the first expectation, so the variable is
  // cleared beforehand.
  ASSERT_TRUE(platform::Unsetenv("CORVANE_RELEASE_URL").ok());
  EXPECT_EQ(ResolveReleaseRoot("https://build.example"), "https://build.example");
  // Set but empty counts as unset, and the build root still applies.
  ASSERT_TRUE(platform::Setenv("CORVANE_RELEASE_URL", "").ok());
  EXPECT_EQ(ResolveReleaseRoot("https://build.example"), "https://build.example");
  ASSERT_TRUE(platform::Setenv("CORVANE_RELEASE_URL", "http://127.0.0.1:9").ok());
  EXPECT_EQ(ResolveReleaseRoot("https://build.example"), "http://127.0.0.1:9");
  ASSERT_TRUE(platform::Unsetenv("CORVANE_RELEASE_URL").ok());
}

TEST(TrimSpace, StripsAsciiAndUnicodeWhiteSpace) {
  struct Case {
    // Literals are split after a hex escape because a following digit would be read as part of it.
    std::string in;
    std::string want;
  } cases[] = {
      {"0.1.0\n", "0.1.0"},
      {" \t\r\n\v\f0.2.0 \r\n", "0.2.0"},
      {"\xC2\xA0" "0.2.0\xE3\x80\x80", "0.2.0"},             // NBSP, ideographic space
      {"\xE2\x80\xA8" "1\xC2\x85", "1"},                      // line separator, NEL
      {"\xE2\x80\x8A" "1\xE2\x80\x8B", "1\xE2\x80\x8B"},      // hair space; zero width is not space
      {"1 2", "1 2"},
      {"\x85" "1\xA0", "\x85" "1\xA0"},  // lone bytes are not UTF-8 white space
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(ByteList, WritesDecimalBytes) {
  EXPECT_EQ(ByteList("no"), "[110 111]");
  EXPECT_EQ(ByteList(""), "[]");
  // The explicit length keeps the leading NUL, and 0xff must print as 255 even where char is
  // signed.
  EXPECT_EQ(ByteList(std::string("\0\xff", 2)), "[0 255]");
}

}  // namespace
}  // namespace corvane::update
