// The terminal progress bar on standard error, in its two variants: the count
// bar (a whole number towards a known maximum) and the byte bar (bytes of a
// download, with a spinner when the total is unknown).
//
// Thread-safety: every operation takes the bar's own lock; a bar may be
// updated from several threads, and the spinner timer redraws concurrently.
#pragma once

#include <chrono>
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

  /// A count bar towards `max`; draws its zero line at once.
  static std::unique_ptr<ProgressBar> NewCountBar(int64_t max, BarTerminal term = {});
  /// A byte bar for `total` bytes, or -1 for an unknown total (spinner).
  static std::unique_ptr<ProgressBar> NewByteBar(int64_t total, BarTerminal term = {});

  /// Moves the current value to `value` (forwards or backwards).
  Error Set(int64_t value);
  /// Adds `n` to the current value.
  Error Add(int64_t n);

  /// Redraws now if the throttle allows (used by the spinner timer and tests).
  void Redraw();

  struct Impl;

 private:
  explicit ProgressBar(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
