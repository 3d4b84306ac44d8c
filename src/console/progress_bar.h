// The terminal progress bar on standard error, in its two variants: the count
// bar (a whole number towards a known maximum) and the byte bar (bytes of a
// download, with a spinner when the total is unknown).
//
// Thread-safety: every operation takes the bar's own lock; a bar may be
// updated from several threads, and the spinner timer redraws concurrently.
// Destroying a bar stops its spinner timer (the destructor waits for it).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace corvane {

/// Where a bar draws and how it reads time and width; injectable for tests.
struct BarTerminal {
  std::function<void(const std::string&)> write;    // default: stderr
  std::function<int()> width;                       // default: stdout's console width or 80
  std::function<std::chrono::steady_clock::time_point()> now;  // default: steady_clock::now
  bool start_spinner_timer = true;                  // false in tests
};

class ProgressBar {
 public:
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  /// A count bar towards `max`; draws its zero line at once.
  static std::unique_ptr<ProgressBar> NewCountBar(int64_t max, BarTerminal term = {});
  /// A byte bar for `total` bytes, or -1 for an unknown total (spinner).
  static std::unique_ptr<ProgressBar> NewByteBar(int64_t total, BarTerminal term = {});

  /// Moves the current value to `value` (forwards or backwards) by adding the
  /// difference between `value` and the amount so far.
  /// Errors: "current number exceeds max" (the bar stays as last drawn and
  /// never moves again), "max must be greater than 0".
  Error Set(int64_t value);
  /// Adds `n` to the current value and the amount, then redraws (throttled).
  /// Same errors as Set.
  Error Add(int64_t n);

  /// Redraws now if the throttle allows (used by the spinner timer and tests).
  void Redraw();

  struct Impl;

 private:
  explicit ProgressBar(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// A byte source: fills `buf` with at most `cap` bytes and returns how many
/// it wrote, 0 at the end, or an error. Same shape as the HTTP client's
/// streamed body source, so one can be handed where the other is wanted.
using ByteSource = std::function<Result<size_t>(char* buf, size_t cap)>;

/// A source that reads from `source` and, after each read of n bytes, adds n
/// to `bar` (whose errors are ignored). `bar` must outlive the source.
ByteSource CountingReader(ByteSource source, ProgressBar* bar);

}  // namespace corvane
