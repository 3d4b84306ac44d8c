// The console logger: one time-stamped line per message on standard output,
// "[HH:MM:SS.mmm] [<time since start>] <message>".
//
// Thread-safety: immutable after creation; each line is a single write, so
// lines from different threads never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/printf.h>

namespace corvane {

class Logger {
 public:
  using Clock = std::chrono::system_clock;
  /// Receives each finished line (one call per line).
  using Writer = std::function<void(std::string_view)>;

  /// A logger whose elapsed-time clock starts at `start`, writing to stdout.
  explicit Logger(Clock::time_point start);
  /// The same, writing each line through `write` instead (tests, and the
  /// front end's injected standard output).
  Logger(Clock::time_point start, Writer write);

  /// Writes one line with `message` unchanged, except that control
  /// characters other than line feed and tab are written as escapes
  /// (EscapeControls).
  void Log(std::string_view message) const;

  /// Formats printf-style, then writes the line as Log does.
  template <typename... Args>
  void Logf(std::string_view format, const Args&... args) const {
    Log(fmt::sprintf(format, args...));
  }

  /// The line Log would write at `now` (without writing it). For tests.
  std::string FormatLine(std::string_view message, Clock::time_point now) const;

  Clock::time_point start() const { return start_; }

 private:
  Clock::time_point start_;
  Writer write_;  // empty: standard output
};

/// A logger whose clock starts at `start`.
Logger NewLogger(Logger::Clock::time_point start);

/// The elapsed-time text of a span in nanoseconds: "00.50s", "01.50m", "01.50h".
std::string formatDuration(int64_t nanoseconds);

}  // namespace corvane
