// Thread-safety: a Logger is immutable; Log makes one write per line.
#include "console/logger.h"

#include <fmt/format.h>

#include "base/civil_time.h"
#include "base/terminal_text.h"
#include "platform/env.h"
#include "platform/local_time.h"

namespace corvane {

Logger::Logger(Clock::time_point start) : start_(start) {}

Logger::Logger(Clock::time_point start, Writer write) : start_(start), write_(std::move(write)) {}

Logger NewLogger(Logger::Clock::time_point start) { return Logger(start); }

std::string formatDuration(int64_t d) {
  // The unit is chosen on the span itself; the printed value is rounded to
  // two decimals afterwards, so 59.996 s shows as "60.00s" rather than
  // jumping to minutes.
  constexpr int64_t kSecond = 1'000'000'000;
  constexpr int64_t kMinute = 60 * kSecond;
  constexpr int64_t kHour = 60 * kMinute;
  if (d < kMinute) {
    int64_t s = d / kSecond;
    double v = static_cast<double>(s) + static_cast<double>(d - s * kSecond) / 1e9;
    return fmt::sprintf("%05.2fs", v);
  }
  if (d < kHour) {
    int64_t m = d / kMinute;
    double v = static_cast<double>(m) + static_cast<double>(d - m * kMinute) / 6e10;
    return fmt::sprintf("%05.2fm", v);
  }
  int64_t h = d / kHour;
  double v = static_cast<double>(h) + static_cast<double>(d - h * kHour) / 3.6e12;
  return fmt::sprintf("%05.2fh", v);
}

std::string Logger::FormatLine(std::string_view message, Clock::time_point now) const {
  using std::chrono::duration_cast;
  auto since_epoch = now.time_since_epoch();
  auto secs = duration_cast<std::chrono::seconds>(since_epoch);
  // Milliseconds are cut off, never rounded up into the next second.
  auto ms = duration_cast<std::chrono::milliseconds>(since_epoch - secs).count();
  if (ms < 0) {  // times before the epoch: borrow from the seconds
    secs -= std::chrono::seconds(1);
    ms += 1000;
  }
  const int64_t offset = platform::LocalUtcOffsetSeconds(Clock::time_point(secs));
  const CivilTime local = CivilFromUnix(secs.count() + offset);
  int64_t elapsed = duration_cast<std::chrono::nanoseconds>(now - start_).count();
  // Messages show keys, paths and server texts: control characters in them
  // are written as escapes, never handed to the terminal.
  return fmt::format("[{:02d}:{:02d}:{:02d}.{:03d}] [{}] {}\n", local.hour, local.minute,
                     local.second, ms, formatDuration(elapsed), EscapeControls(message));
}

void Logger::Log(std::string_view message) const {
  std::string line = FormatLine(message, Clock::now());
  if (write_) {
    write_(line);
  } else {
    platform::Write(platform::Stream::kStdout, line);
  }
}

}  // namespace corvane
