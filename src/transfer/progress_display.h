// The copy's progress display: one status line on standard error with the
// share of bytes done, a bar, the byte amounts, the speed, the time left and
// the objects finished, redrawn every 200 ms while a copy runs and left on the
// screen in its final form when the copy ends.
//
//   12.50%  ━━━━━━━━━─────…─────  12.50 MB / 100.00 MB (3.20 MB/s) 27s left (3/7)
//
// (the bar, elided here, takes whatever the other fields leave of 128 cells).
//
// Thread-safety: the counters are atomics that the copy's loop updates
// without locks; the objects label is rebuilt under the display's own lock;
// drawings (timer ticks and the final one) are serialised by a second lock.
// Start and Finish are called by the copy's main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace corvane::transfer {

/// What a copy reports its progress to. The copy holds one for its whole run;
/// transfers call the counting operations from many threads at once.
class Progress {
 public:
  virtual ~Progress() = default;
  /// Begins drawing; the first drawing comes one interval later.
  virtual void Start() = 0;
  /// Stops drawing and draws the final form once; later calls do nothing.
  virtual void Finish() = 0;
  virtual void AddTotalBytes(int64_t n) = 0;
  virtual void AddTransferredBytes(int64_t n) = 0;
  /// One more object queued.
  virtual void CountObject() = 0;
  /// One more object transferred successfully.
  virtual void CountFinishedObject() = 0;
};

/// The display used when progress is not wanted: every operation does nothing.
class InertProgress final : public Progress {
 public:
  void Start() override {}
  void Finish() override {}
  void AddTotalBytes(int64_t) override {}
  void AddTransferredBytes(int64_t) override {}
  void CountObject() override {}
  void CountFinishedObject() override {}
};

/// Where the display draws, how it tells time, and how it may draw;
/// injectable so that tests render deterministically.
struct DisplayTerminal {
  using Clock = std::chrono::steady_clock;
  /// Receives each drawing as one piece of text.
  std::function<void(std::string_view)> write;
  std::function<Clock::time_point()> now;
  /// Standard error is a console: drawings redraw in place.
  bool console = false;
  /// Colour is allowed by the program's settings at start (see ColourAllowed).
  bool colour = false;
  /// Whether Start runs the 200 ms timer; tests drive Tick() instead.
  bool start_timer = true;

  /// Standard error, the steady clock, and the console and colour rules of
  /// this process.
  static DisplayTerminal Default();
};

/// Whether colour may be used at all: standard output is a console,
/// NO_COLOR is unset or empty and TERM is not "dumb". Read from the process
/// the first time it is asked and fixed from then on; the program asks at
/// start so that later changes to the environment do not matter.
bool ColourAllowed();

/// The values one drawing shows.
struct ProgressFrame {
  int64_t total_bytes = 0;
  int64_t transferred_bytes = 0;
  double speed = 0;                           // bytes per second; 0: unknown
  std::string time;                           // the time field's text
  std::string objects;                        // the objects label, "(3/7)"
};

/// Line width in display cells.
inline constexpr int kLineCells = 128;

/// `bytes` in decimal units: "512 B", "1.00 kB", "12.50 MB", "3.00 GB", "1.20 TB".
std::string FormatBytes(int64_t bytes);

/// Whole seconds as hours, minutes and seconds without leading zero units:
/// "0s", "45s", "2m5s", "1h0m7s".
std::string FormatSeconds(int64_t seconds);

/// The elapsed time of a finished copy: "0s", "400ms" below one second,
/// "3.0s" with one decimal below 9.95 s, then whole seconds ("10s", "1m5s").
std::string FormatElapsed(std::chrono::nanoseconds elapsed);

/// The status line of `frame`, exactly 128 cells wide when the fields fit
/// (the bar takes what they leave), cut to 128 cells otherwise. With `colour`
/// each field is wrapped in its SGR colour sequence.
std::string RenderProgressLine(const ProgressFrame& frame, bool colour);

/// The live display.
class ProgressDisplay final : public Progress {
 public:
  explicit ProgressDisplay(DisplayTerminal term = DisplayTerminal::Default());
  /// Finishes the display if it is still running.
  ~ProgressDisplay() override;

  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  void Start() override;
  void Finish() override;
  void AddTotalBytes(int64_t n) override;
  void AddTransferredBytes(int64_t n) override;
  void CountObject() override;
  void CountFinishedObject() override;

  /// Draws once as a timer tick would. Used by the timer, and by tests that
  /// run without it.
  void Tick();

  /// Redraw interval.
  static constexpr std::chrono::milliseconds kInterval{200};

 private:
  void RebuildLabel();
  // Draws one frame; `final` selects the finished form. Caller holds draw_mu_.
  void DrawLocked(bool final);
  void TimerLoop();

  DisplayTerminal term_;

  std::atomic<int64_t> total_bytes_{0};
  std::atomic<int64_t> transferred_bytes_{0};
  std::atomic<int64_t> total_objects_{0};
  std::atomic<int64_t> finished_objects_{0};

  std::mutex label_mu_;
  std::string label_ = "(0/0)";

  // Drawing state, guarded by draw_mu_.
  std::mutex draw_mu_;
  bool started_ = false;
  bool finished_ = false;
  bool drawn_ = false;  // a drawing has happened: the speed estimate has begun
  DisplayTerminal::Clock::time_point start_time_;
  DisplayTerminal::Clock::time_point first_draw_time_;
  DisplayTerminal::Clock::time_point sample_time_;
  int64_t sample_bytes_ = 0;
  double speed_ = 0;

  // Timer thread.
  std::mutex timer_mu_;
  std::condition_variable timer_cv_;
  bool stop_timer_ = false;
  std::thread timer_;
};

}  // namespace corvane::transfer
