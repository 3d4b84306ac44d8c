#include "base/civil_time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

namespace corvane {
namespace {

bool Same(const CivilTime& a, const CivilTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

std::string Show(const CivilTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

// Times in range convert both ways to the same value.
TEST(CivilTimeTest, RoundTrips) {
  struct Case {
    CivilTime civil;
    int64_t unix;
  };
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0},
      {{1969, 12, 31, 23, 59, 59}, -1},            // before the epoch: floor, not truncation
      {{2000, 2, 29, 0, 0, 0}, 951782400},         // divisible by 400: a leap year
      {{1900, 3, 1, 0, 0, 0}, -2203891200},        // divisible by 100: none
      {{2100, 3, 1, 0, 0, 0}, 4107542400},
      {{1600, 2, 29, 12, 0, 0}, -11670955200},
      {{2013, 9, 17, 0, 0, 0}, 1379376000},
      {{1678, 1, 1, 0, 0, 0}, -9214560000},        // the clock's own span
      {{2261, 12, 31, 23, 59, 59}, 9214646399},
      {{1, 1, 1, 0, 0, 0}, -62135596800},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnixFromCivil(c.civil), c.unix) << Show(c.civil);
    EXPECT_TRUE(Same(CivilFromUnix(c.unix), c.civil))
        << c.unix << " gave " << Show(CivilFromUnix(c.unix));
  }
}

// Fields beyond their range carry as timegm carries them, which the S3 time
// parsers rely on (a "31 February" is a real date, not a failure).
TEST(CivilTimeTest, OutOfRangeFieldsCarry) {
  struct Case {
    CivilTime given;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {{2013, 2, 31, 0, 0, 0}, 1362268800},       // 3 March
      {{2012, 2, 31, 0, 0, 0}, 1330646400},       // 2 March in a leap year
      {{2013, 12, 31, 23, 59, 60}, 1388534400},   // a leap second is the next minute
      {{2013, 1, 1, -1, 0, 0}, 1356994800},       // borrows from the day before
      {{2013, 13, 15, 0, 0, 0}, 1389744000},      // month 13 is next January
      {{2013, 0, 15, 0, 0, 0}, 1355529600},       // month 0 is last December
      {{40000, 1, 1, 0, 0, 0}, std::nullopt},     // beyond the calendar
      {{-40000, 1, 1, 0, 0, 0}, std::nullopt},
      {{32767, 13, 1, 0, 0, 0}, std::nullopt},    // carried beyond it
  };
  for (const Case& c : cases) EXPECT_EQ(UnixFromCivil(c.given), c.want) << Show(c.given);
}

#ifndef _WIN32
// The conversion replaced timegm and gmtime_r; on hosts that have them it must
// agree with them, carries included.
TEST(CivilTimeTest, AgreesWithTheCLibrary) {
  for (int year = 1601; year <= 2401; year += 4 * 7 + 1) {
    for (int month = 0; month <= 13; ++month) {
      for (int day : {0, 1, 28, 29, 30, 31}) {
        for (int second : {-1, 0, 59, 60}) {
          CivilTime c{year, month, day, 23, 59, second};
          std::tm tm{};
          tm.tm_year = year - 1900;
          tm.tm_mon = month - 1;
          tm.tm_mday = day;
          tm.tm_hour = 23;
          tm.tm_min = 59;
          tm.tm_sec = second;
          const std::time_t want = timegm(&tm);
          ASSERT_EQ(UnixFromCivil(c), static_cast<int64_t>(want)) << Show(c);

          std::tm back{};
          ASSERT_NE(gmtime_r(&want, &back), nullptr);
          const CivilTime got = CivilFromUnix(want);
          const CivilTime expect{back.tm_year + 1900, back.tm_mon + 1, back.tm_mday,
                                 back.tm_hour,        back.tm_min,     back.tm_sec};
          ASSERT_TRUE(Same(got, expect)) << want << ": " << Show(got) << " vs " << Show(expect);
        }
      }
    }
  }
}
#endif

}  // namespace
}  // namespace corvane
