/*
 * Checks the text of log lines: the elapsed time in its units, the prefix before a message, and
 * the escaping of control characters. Exact lines come from FormatLine with a fixed instant; the
 * other tests collect what the logger writes through a callback and compare the parts that don't
 * depend on the clock.
 */
#include "console/logger.h"

#include <ctime>

#include <gtest/gtest.h>

#include "hostile_texts.h"

namespace corvane {
namespace {

TEST(FormatDurationTest, RangesAndRounding) {
  struct Case {
    int64_t ns;
    const char* want;
  };
  // The unit is picked before rounding, so one nanosecond short of an hour is still minutes and
  // prints as "60.00m".
  const Case cases[] = {
      {0, "00.00s"},
      {500'000'000, "00.50s"},
      {1'234'000'000, "01.23s"},
      {59'996'000'000, "60.00s"},  // rounds up to the boundary, unit stays seconds
      {60'000'000'000, "01.00m"},
      {90'000'000'000, "01.50m"},
      {3'599'999'999'999, "60.00m"},
      {3'600'000'000'000, "01.00h"},
      {5'400'000'000'000, "01.50h"},
      {444'441'600'000'000, "123.46h"},  // 123.456 h
  };
  for (const Case& c : cases) EXPECT_EQ(formatDuration(c.ns), c.want) << c.ns;
}

// A wall-clock instant at the given local time of some day, plus `ms`.
Logger::Clock::time_point LocalTime(int h, int m, int s, int ms) {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  // Months count from 0, so 10 is November.
  tm.tm_mon = 10;
  tm.tm_mday = 27;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // Lets mktime work out whether daylight saving applies; a wrong fixed value could shift the
  // hour.
  tm.tm_isdst = -1;
  return Logger::Clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

// Elapsed time is `now` minus the start given to the constructor: 90 seconds shows as 01.50m, 5400
// as 01.50h.
TEST(LoggerTest, LineHasWallClockElapsedAndMessage) {
  auto now = LocalTime(9, 5, 7, 42) + std::chrono::microseconds(999);  // cut, not rounded
  Logger log(now - std::chrono::milliseconds(500));
  EXPECT_EQ(log.FormatLine("Loading Token...", now), "[09:05:07.042] [00.50s] Loading Token...\n");
  Logger later(now - std::chrono::seconds(90));
  EXPECT_EQ(later.FormatLine("x", now), "[09:05:07.042] [01.50m] x\n");
  Logger much_later(now - std::chrono::seconds(5400));
  EXPECT_EQ(much_later.FormatLine("", now), "[09:05:07.042] [01.50h] \n");
}

TEST(LoggerTest, ControlCharactersInMessagesAreWrittenAsEscapes) {
  std::vector<std::string> lines;
  Logger log(Logger::Clock::now(), [&](std::string_view l) { lines.emplace_back(l); });
  for (const auto& c : testing::kHostileTexts) {
    lines.clear();
    log.Logf("Downloading s3://b/%s to %s", c.raw, c.raw);
    // One write per call even for these texts; `lines` is cleared each round, so lines[0] belongs
    // to the current one.
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_TRUE(lines[0].ends_with("] Downloading s3://b/" + c.shown + " to " + c.shown + "\n"))
        << c.name << ": " << lines[0];
  }
  for (const char* text : testing::kOrdinaryTexts) {
    lines.clear();
    log.Log(text);
    EXPECT_TRUE(lines[0].ends_with(std::string("] ") + text + "\n")) << text;
  }
}

TEST(LoggerTest, LogfWritesOneFormattedLinePerCall) {
  std::vector<std::string> lines;
  Logger log(Logger::Clock::now(), [&](std::string_view l) { lines.emplace_back(l); });
  log.Logf("Error - %s\n", "boom");
  log.Logf("%d%% of %s", 50, "it");
  ASSERT_EQ(lines.size(), 2u);
  // A message ending with a line end leaves an empty line after the log line.
  EXPECT_TRUE(lines[0].ends_with("] Error - boom\n\n")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("] 50% of it\n")) << lines[1];
  EXPECT_EQ(lines[1].substr(0, 1), "[");
  // "[" and the twelve characters of HH:MM:SS.mmm fill positions 0 to 12, so the closing bracket
  // is at 13.
  EXPECT_EQ(lines[1].substr(13, 3), "] [");
}

}  // namespace
}  // namespace corvane
