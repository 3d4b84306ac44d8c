#include "base/go_quote.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(GoQuoteTableTest, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"maybe", R"("maybe")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},  // printable UTF-8 kept
      {"\xff", R"("\xff")"},
      {"\xc3", R"("\xc3")"},                  // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
      {"\xc2\xa0", R"("\u00a0")"},            // no-break space
      {"\xc2\x85", R"("\u0085")"},            // C1 control
      {"\xef\xbb\xbf", R"("\ufeff")"},        // byte-order mark
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // private use plane
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(GoQuote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace corvane
