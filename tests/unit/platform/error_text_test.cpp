// A path in a failure's text comes from outside (an argument, a token, a
// line pasted with its line end): its line feed must not end the line the
// message is printed on, nor its other control characters reach the
// terminal.
#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"

namespace corvane::platform {
namespace {

TEST(FailureText, APathsControlCharactersAreEscaped) {
  Result<FileStat> st = Stat("no-such-dir/tok.json\r\n");
  ASSERT_FALSE(st.ok());
  const std::string want = "stat no-such-dir/tok.json\\x0d\\x0a: ";
  EXPECT_EQ(st.error().message().substr(0, want.size()), want) << st.error().message();
  Result<std::string> read = ReadFile("no-such-dir/a\nb\x1b[2J", 10);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().message().find("no-such-dir/a\\x0ab\\x1b[2J: "), std::string::npos)
      << read.error().message();
}

}  // namespace
}  // namespace corvane::platform
