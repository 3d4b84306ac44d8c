/*
 * Compares quoted output with exact expected text, from plain strings to control characters,
 * broken UTF-8 and unprintable code points.
 */
#include "base/go_quote.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(GoQuoteTest, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Input containing a NUL is given with its length, since a plain literal would end at that byte.
  const Case cases[] = {
      {"s3://", "\"s3://\""},
      {"C:\\dl", "\"C:\\\\dl\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\nb\tc\r\a\b\f\v", "\"a\\nb\\tc\\r\\a\\b\\f\\v\""},
      {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff\xc3", "\"\\xff\\xc3\""},
      {"\xc2\x85\xc2\xa0\xe2\x80\x8b\xef\xbb\xbf", "\"\\u0085\\u00a0\\u200b\\ufeff\""},
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(GoQuote(c.in), c.want);
}

}  // namespace
}  // namespace corvane
