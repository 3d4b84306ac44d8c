// Thread-safety: each bar's state is guarded by its own mutex; every public
// operation, every draw and the spinner timer's redraws hold it.
#include "console/progress_bar.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "platform/env.h"

namespace corvane {

namespace {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// Draws a one-line terminal bar that rewrites itself in place. Updates pass through AddLocked,
// which moves the value, samples the rate and calls DrawLocked; that applies the throttle and has
// LineLocked build the text. A bar of unknown size wraps its value below the maximum, so it never
// completes, and a thread keeps its frames moving. Both factories draw once before the bar is
// shared, which also starts its clock; after that the Locked methods need the mutex held.
constexpr auto kThrottle = std::chrono::milliseconds(65);
constexpr auto kSampleEvery = std::chrono::milliseconds(500);
constexpr auto kSpinnerTick = std::chrono::milliseconds(100);
constexpr size_t kMaxSamples = 10;
constexpr int64_t kSpinnerMax = 10;
const char* const kFilled = "\u2588";
const char* const kFrames[] = {"\u280b", "\u2819", "\u2839", "\u2838", "\u283c",
                               "\u2834", "\u2826", "\u2827", "\u2807", "\u280f"};

double Seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

// Whole seconds as hours, minutes and seconds from the largest non-zero unit
// down: "0s", "45s", "1m0s", "2h0m5s".
std::string DurationText(int64_t secs) {
  if (secs < 0) secs = 0;
  int64_t h = secs / 3600, m = secs % 3600 / 60, s = secs % 60;
  if (h > 0) return fmt::format("{}h{}m{}s", h, m, s);
  if (m > 0) return fmt::format("{}m{}s", m, s);
  return fmt::format("{}s", s);
}

// An amount of bytes as number and unit (" B", " kB", ... with decimal
// multiples), kept apart so that two amounts in the same unit share it.
struct ByteAmount {
  std::string number;
  std::string unit;
};

// The exponent picks the power of 1000: 1500 gives e = 1 and "1.5" with " kB". Rounding precedes
// the choice of format, so 9960 becomes 10.0 and prints as "10". Amounts below 10 skip the
// logarithm, which has no value at zero.
ByteAmount ByteUnits(double x) {
  static const char* const kUnits[] = {" B", " kB", " MB", " GB", " TB", " PB", " EB"};
  if (x < 10) return {fmt::format("{:2d}", static_cast<int64_t>(x)), " B"};
  int e = static_cast<int>(std::floor(std::log(x) / std::log(1000.0)));
  if (e < 0) e = 0;
  if (e > 6) e = 6;
  double v = x / std::pow(1000.0, e);
  v = std::floor(v * 10 + 0.5) / 10;
  return {v < 10 ? fmt::sprintf("%.1f", v) : fmt::sprintf("%.0f", v), kUnits[e]};
}

// Terminal columns of a line: one per code point, control characters none.
int Columns(const std::string& s) {
  int n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;  // UTF-8 continuation byte
    if (c < 0x20 || c == 0x7F) continue;
    ++n;
  }
  return n;
}

}  // namespace

struct ProgressBar::Impl {
  BarTerminal term;
  bool bytes = false;    // byte bar (amounts in bytes) rather than count bar
  bool spinner = false;  // byte bar without a total
  int64_t max = 0;
  int64_t current = 0;
  // Sum of what was added, as shown in the text; it keeps counting when `current` wraps or is
  // frozen past `max`.
  double amount = 0;
  ByteAmount total;  // the byte bar's total, worked out once

  bool drawn = false;
  TimePoint start{};
  TimePoint last_draw{};
  int widest = 0;
  bool finished = false;

  bool sampling = false;
  TimePoint sample_clock{};
  double counted = 0;
  std::deque<double> samples;

  std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::thread timer;

  // Averages the recent windows; before the first window closes, and on the final line, it takes
  // the whole run instead. The first draw has no elapsed time and so gets 0.
  double RateLocked(TimePoint now) const {
    if (samples.empty() || finished) {
      double secs = Seconds(now - start);
      return secs > 0 ? amount / secs : 0;
    }
    double sum = 0;
    for (double s : samples) sum += s;
    return sum / static_cast<double>(samples.size());
  }

  std::string StatsLocked(double rate) const {
    std::string s = "(";
    if (!bytes) {
      s += fmt::sprintf("%.0f/%d", amount, max);
      // Slow counts move to a longer time unit: 0.5 per second prints as 30 it/min, 0.01 as 36
      // it/hr.
      if (rate > 1) {
        s += fmt::sprintf(", %0.0f %s/s", rate, "it");
      } else if (60 * rate > 1) {
        s += fmt::sprintf(", %0.0f %s/min", 60 * rate, "it");
      } else {
        s += fmt::sprintf(", %0.0f %s/hr", 3600 * rate, "it");
      }
      return s + ")";
    }
    ByteAmount cur = ByteUnits(amount);
    if (spinner) {
      s += cur.number + cur.unit;
    } else if (cur.unit == total.unit) {
      s += cur.number + "/" + total.number + total.unit;
    } else {
      s += cur.number + cur.unit + "/" + total.number + total.unit;
    }
    if (rate > 0 && std::isfinite(rate)) {
      ByteAmount r = ByteUnits(rate);
      s += ", " + r.number + r.unit + "/s";
    }
    return s + ")";
  }

  std::string LineLocked(TimePoint now) const {
    double rate = RateLocked(now);
    std::string stats = StatsLocked(rate);
    std::string elapsed = DurationText(static_cast<int64_t>(Seconds(now - start)));
    if (spinner) {
      // The frame follows the clock, not the number of draws: 1250 ms is 12 ticks, so frame 2.
      auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count() /
                   std::chrono::milliseconds(kSpinnerTick).count();
      const char* frame = kFrames[((ticks % 10) + 10) % 10];
      return fmt::format("\r{}  {} [{}] ", frame, stats, elapsed);
    }
    int64_t left = 0;
    if (rate > 0 && std::isfinite(rate)) {
      double secs = static_cast<double>(max - current) / rate;
      // The upper bound keeps the cast within int64_t; a longer wait shows as 0s.
      if (secs > 0 && secs < 9e18) left = static_cast<int64_t>(secs);
    }
    std::string remaining = DurationText(left);

    int64_t percent = max > 0 ? current * 100 / max : 0;
    int width = term.width();
    // The bar gets the columns the text leaves: at width 80, with 20 for stats and 2 for each
    // time, 42 cells remain and 50 percent fills 21. A narrow terminal makes this negative, hence
    // the clamps before the unsigned append below.
    int64_t cells = static_cast<int64_t>(width) - 10 - 4 - Columns(stats) - Columns(elapsed) -
                    Columns(remaining);
    int64_t filled = cells > 0 && percent > 0 ? percent * cells / 100 : 0;
    int64_t empty = cells - filled;
    if (empty < 0) empty = 0;
    std::string bar;
    for (int64_t i = 0; i < filled; ++i) bar += kFilled;
    bar.append(static_cast<size_t>(empty), ' ');
    if (percent >= 100) return fmt::format("\r{:4d}% |{}| {}", percent, bar, stats);
    return fmt::format("\r{:4d}% |{}| {} [{}:{}]", percent, bar, stats, elapsed, remaining);
  }

  void DrawLocked() {
    if (finished) return;
    TimePoint now = term.now();
    if (!drawn) {
      start = now;
    } else if (now - last_draw < kThrottle && current < max) {
      // A completing update does not get here, so the throttle cannot swallow the final line.
      return;
    }
    std::string out;
    if (drawn) {
      out += "\r";
      out.append(static_cast<size_t>(widest), ' ');
      out += "\r";
    }
    if (current >= max) {
      // The completing draw: final line, then the bar is done for good.
      finished = true;
      // `finished` must already be set here: it makes RateLocked give the average of the whole
      // run.
      out += LineLocked(now);
      out += "\n";
      term.write(out);
      return;
    }
    std::string line = LineLocked(now);
    out += line;
    term.write(out);
    drawn = true;
    widest = std::max(widest, Columns(line));
    last_draw = now;
  }

  Error AddLocked(int64_t n) {
    if (max == 0) return Error::New("max must be greater than 0");
    if (finished) return Error();
    // Once past the maximum the value is frozen: the bar neither moves nor
    // finishes afterwards.
    if (current < max) {
      // A spinner stays in 0..9, also for negative n: 7 + 5 gives 2, 1 - 3 gives 8.
      current = spinner ? ((current + n) % max + max) % max : current + n;
    }
    amount += static_cast<double>(n);

    TimePoint now = term.now();
    if (!sampling) {
      sampling = true;
      sample_clock = now;
      counted = 0;
    }
    counted += static_cast<double>(n);
    // A window closes at the first update after more than 500 ms, so the divisor is never zero:
    // 3000 counted over 0.6 s gives a sample of 5000.
    if (now - sample_clock > kSampleEvery) {
      samples.push_back(counted / Seconds(now - sample_clock));
      if (samples.size() > kMaxSamples) samples.pop_front();
      sample_clock = now;
      counted = 0;
    }

    // Must precede the draw, which would take a value past `max` for completion and print a final
    // line.
    if (current > max) return Error::New("current number exceeds max");
    DrawLocked();
    return Error();
  }

  void StartTimer() {
    timer = std::thread([this] {
      std::unique_lock lock(mu);
      while (!stopping) {
        // Waiting releases the mutex, so updates can run between ticks; the predicate catches a
        // stop set before the wait began.
        stop_cv.wait_for(lock, kSpinnerTick, [this] { return stopping; });
        if (stopping) break;
        DrawLocked();
      }
    });
  }
};

namespace {

void FillDefaults(BarTerminal& term) {
  // DrawLocked calls these functions without checking them, so the factories fill the gaps before
  // the first draw.
  if (!term.write) {
    term.write = [](const std::string& s) { platform::Write(platform::Stream::kStderr, s); };
  }
  if (!term.width) term.width = [] { return platform::ConsoleWidth(platform::Stream::kStdout); };
  if (!term.now) term.now = [] { return SteadyClock::now(); };
}

}  // namespace

ProgressBar::ProgressBar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ProgressBar::~ProgressBar() {
  if (impl_ && impl_->timer.joinable()) {
    {
      // Setting the flag under the mutex keeps the timer from missing it between its check and its
      // wait. The lock must be released before the join, since the timer needs it to leave.
      std::lock_guard lock(impl_->mu);
      impl_->stopping = true;
    }
    impl_->stop_cv.notify_all();
    impl_->timer.join();
  }
}

std::unique_ptr<ProgressBar> ProgressBar::NewCountBar(int64_t max, BarTerminal term) {
  auto impl = std::make_unique<Impl>();
  FillDefaults(term);
  impl->term = std::move(term);
  impl->max = max;
  impl->DrawLocked();  // not shared yet: no lock needed
  return std::unique_ptr<ProgressBar>(new ProgressBar(std::move(impl)));
}

std::unique_ptr<ProgressBar> ProgressBar::NewByteBar(int64_t total, BarTerminal term) {
  auto impl = std::make_unique<Impl>();
  FillDefaults(term);
  impl->term = std::move(term);
  impl->bytes = true;
  if (total == -1) {
    impl->spinner = true;
    impl->max = kSpinnerMax;
  } else {
    impl->max = total;
    impl->total = ByteUnits(static_cast<double>(total));
  }
  impl->DrawLocked();
  bool timer = impl->spinner && impl->term.start_spinner_timer;
  std::unique_ptr<ProgressBar> bar(new ProgressBar(std::move(impl)));
  // Started last, because the draw above runs without the lock. The thread's pointer stays valid:
  // Impl is on the heap and the destructor joins first.
  if (timer) bar->impl_->StartTimer();
  return bar;
}

Error ProgressBar::Set(int64_t value) {
  std::lock_guard lock(impl_->mu);
  // Measured from `amount`, since a spinner's `current` has wrapped.
  return impl_->AddLocked(value - static_cast<int64_t>(impl_->amount));
}

Error ProgressBar::Add(int64_t n) {
  std::lock_guard lock(impl_->mu);
  return impl_->AddLocked(n);
}

void ProgressBar::Redraw() {
  std::lock_guard lock(impl_->mu);
  // A bar frozen past its maximum stays as last drawn.
  if (impl_->current > impl_->max) return;
  impl_->DrawLocked();
}

ByteSource CountingReader(ByteSource source, ProgressBar* bar) {
  return [source = std::move(source), bar](char* buf, size_t cap) -> Result<size_t> {
    Result<size_t> n = source(buf, cap);
    // A null `bar` gives a plain pass-through. Reading goes on after an Add error, so a body
    // longer than the total still arrives.
    if (n.ok() && *n > 0 && bar) bar->Add(static_cast<int64_t>(*n));
    return n;
  };
}

}  // namespace corvane
