#include "s3/time_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace corvane::s3 {
namespace {

using std::chrono::seconds;

// Drops the fraction, so 00:00:01.999 counts as second 1. A missing time stays missing and can be
// compared with a row that gives no number.
std::optional<int64_t> EpochSeconds(const std::optional<TimePoint>& t) {
  if (!t) return std::nullopt;
  return std::chrono::duration_cast<seconds>(t->time_since_epoch()).count();
}

TEST(TimeFormatTest, Iso8601) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"2013-09-17T00:00:00Z", 1379376000},
      {"2013-09-17T00:00:01.999Z", 1379376001},
      {"2013-09-17T00:00:00+00:00", 1379376000},
      {"2261-12-31T00:00:00Z", 9214560000},
      {"2013-13-17T00:00:00Z"},
      {"2013-09-17T00:00:00+01:00"},
      {"2013-09-17T0a:00:00Z"},
      {"2013-09-17 00:00:00Z"},
      // Beyond what the clock holds: no time, never an overflowed one.
      {"9999-12-31T23:59:59Z"},
      {"2263-01-01T00:00:00Z"},
      {"0001-01-01T00:00:00Z"},
      {"-999-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EpochSeconds(ParseIso8601(c.text)), c.want) << c.text;
  }
}

TEST(TimeFormatTest, HttpDate) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"Fri, 24 May 2013 00:00:00 GMT", 1369353600},
      {"Fri, 24 May 2013 00:00:00 UTC"},
      // Not in the usual columns: read all the same, or refused as before.
      {"Fri, 4 May 2013 00:00:00 GMT", 1367625600},
      {"Fri, 24 Foo 2013 00:00:00 GMT"},
      {"Fri, 24 May 2013 0x:00:00 GMT"},
      {"Fri, 31 Dec 9999 23:59:59 GMT"},
      {"Mon, 01 Jan 100000000 00:00:00 GMT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EpochSeconds(ParseHttpDate(c.text)), c.want) << c.text;
  }
}

TEST(TimeFormatTest, HttpDateWritten) {
  struct Case {
    int64_t epoch;
    std::string text;
  };
  const Case cases[] = {
      {1369353600, "Fri, 24 May 2013 00:00:00 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1704067205, "Mon, 01 Jan 2024 00:00:05 GMT"},
  };
  for (const Case& c : cases) {
    const TimePoint t{seconds(c.epoch)};
    EXPECT_EQ(FormatHttpDate(t), c.text) << c.epoch;
    EXPECT_EQ(EpochSeconds(ParseHttpDate(FormatHttpDate(t))), c.epoch) << c.epoch;
    // A fraction of a second is dropped, never rounded up.
    EXPECT_EQ(FormatHttpDate(t + std::chrono::milliseconds(999)), c.text) << c.epoch;
  }
}

}  // namespace
}  // namespace corvane::s3
