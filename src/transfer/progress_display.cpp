// Thread-safety: see progress_display.h.
#include "transfer/progress_display.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/env.h"

namespace corvane::transfer {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::string_view kFilled = "\xE2\x94\x81";  // U+2501 ━
constexpr std::string_view kEmpty = "\xE2\x94\x80";   // U+2500 ─

// SGR colour codes of the fields.
constexpr int kGreen = 32;
constexpr int kRed = 31;
constexpr int kBlue = 34;
constexpr int kYellow = 33;

// Speed samples are taken at most this often; the moving average gives each
// new sample this weight.
constexpr milliseconds kSampleEvery{500};
constexpr double kSampleWeight = 2.0 / 31.0;

// Display cells of UTF-8 text: one per code point (every character the line
// uses is one cell wide).
int Cells(std::string_view s) {
  int n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// The longest prefix of `s` that is at most `cells` cells wide.
std::string_view TakeCells(std::string_view s, int cells) {
  int n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == cells) return s.substr(0, i);
      ++n;
    }
  }
  return s;
}

double Seconds(nanoseconds d) { return std::chrono::duration<double>(d).count(); }

struct Field {
  std::string text;
  int colour;
};

}  // namespace

bool ColourAllowed() {
  static const bool allowed = [] {
    return platform::IsConsole(platform::Stream::kStdout) &&
           platform::GetenvOr("NO_COLOR").empty() && platform::GetenvOr("TERM") != "dumb";
  }();
  return allowed;
}

DisplayTerminal DisplayTerminal::Default() {
  DisplayTerminal term;
  term.write = [](std::string_view s) { platform::Write(platform::Stream::kStderr, s); };
  term.now = [] { return Clock::now(); };
  term.console = platform::IsConsole(platform::Stream::kStderr);
  term.colour = ColourAllowed();
  return term;
}

std::string FormatBytes(int64_t bytes) {
  double b = static_cast<double>(bytes);
  if (bytes > 999999999999) return fmt::format("{:.2f} TB", b / 1e12);
  if (bytes > 999999999) return fmt::format("{:.2f} GB", b / 1e9);
  if (bytes > 999999) return fmt::format("{:.2f} MB", b / 1e6);
  if (bytes >= 1000) return fmt::format("{:.2f} kB", b / 1e3);
  return fmt::format("{} B", bytes);
}

std::string FormatSeconds(int64_t s) {
  int64_t h = s / 3600, m = s % 3600 / 60, sec = s % 60;
  if (h > 0) return fmt::format("{}h{}m{}s", h, m, sec);
  if (m > 0) return fmt::format("{}m{}s", m, sec);
  return fmt::format("{}s", sec);
}

std::string FormatElapsed(nanoseconds elapsed) {
  if (elapsed < nanoseconds::zero()) elapsed = nanoseconds::zero();
  if (elapsed < milliseconds(9950)) {
    // Nearest tenth of a second, halves up.
    int64_t tenths = (elapsed + milliseconds(50)) / milliseconds(100);
    if (tenths == 0) return "0s";
    if (tenths < 10) return fmt::format("{}ms", tenths * 100);
    return fmt::format("{}.{}s", tenths / 10, tenths % 10);
  }
  return FormatSeconds((elapsed + milliseconds(500)) / seconds(1));
}

std::string RenderProgressLine(const ProgressFrame& frame, bool colour) {
  const int64_t total = frame.total_bytes;
  const int64_t done = frame.transferred_bytes;

  std::string percent = total <= 0
                            ? std::string("?%")
                            : fmt::format("{:.2f}%", 100.0 * static_cast<double>(done) /
                                                         static_cast<double>(total));
  std::string amounts =
      total <= 0 ? FormatBytes(done) : FormatBytes(done) + " / " + FormatBytes(total);
  std::string speed = "? p/s";
  if (frame.speed > 0) {
    double rounded = std::floor(frame.speed + 0.5);
    int64_t per_second = rounded >= 9.2e18 ? std::numeric_limits<int64_t>::max()
                                           : static_cast<int64_t>(rounded);
    speed = "(" + FormatBytes(per_second) + "/s)";
  }

  // The bar takes the cells that the other fields and the five separating
  // spaces leave.
  int others = Cells(percent) + Cells(amounts) + Cells(speed) + Cells(frame.time) +
               Cells(frame.objects);
  int width = kLineCells - others - 5;
  std::string bar;
  if (width >= 2) {
    int64_t inner = width - 2;
    int64_t filled = 0;
    if (total > 0 && done > 0) {
      // A transfer that outgrew its expected total shows a full bar.
      __int128 denom = done > total ? done : total;
      filled = static_cast<int64_t>((static_cast<__int128>(inner) * done + denom - 1) / denom);
    }
    bar.reserve(2 + static_cast<size_t>(inner) * kFilled.size());
    bar += ' ';
    for (int64_t i = 0; i < filled; ++i) bar += kFilled;
    for (int64_t i = filled; i < inner; ++i) bar += kEmpty;
    bar += ' ';
  } else if (width == 1) {
    bar = " ";
  }

  const Field fields[] = {
      {std::move(percent), kGreen}, {std::move(bar), kGreen},     {std::move(amounts), kGreen},
      {std::move(speed), kRed},     {frame.time, kBlue},          {frame.objects, kYellow},
  };

  // Fields that do not fit are cut at the 128th cell.
  std::string line;
  int budget = kLineCells;
  for (size_t i = 0; i < std::size(fields) && budget > 0; ++i) {
    if (i > 0) {
      line += ' ';
      --budget;
      if (budget == 0) break;
    }
    std::string_view text = TakeCells(fields[i].text, budget);
    budget -= Cells(text);
    if (colour) {
      line += fmt::format("\x1b[{}m", fields[i].colour);
      line += text;
      line += "\x1b[0m";
    } else {
      line += text;
    }
  }
  return line;
}

ProgressDisplay::ProgressDisplay(DisplayTerminal term) : term_(std::move(term)) {
  if (!term_.write) term_.write = [](std::string_view s) { platform::Write(platform::Stream::kStderr, s); };
  if (!term_.now) term_.now = [] { return DisplayTerminal::Clock::now(); };
}

ProgressDisplay::~ProgressDisplay() { Finish(); }

void ProgressDisplay::Start() {
  std::lock_guard lock(draw_mu_);
  if (started_) return;
  started_ = true;
  start_time_ = term_.now();
  if (term_.start_timer) timer_ = std::thread([this] { TimerLoop(); });
}

void ProgressDisplay::Finish() {
  {
    std::lock_guard lock(draw_mu_);
    if (!started_ || finished_) return;
    finished_ = true;  // from here on, ticks draw nothing
  }
  if (timer_.joinable()) {
    {
      std::lock_guard lock(timer_mu_);
      stop_timer_ = true;
    }
    timer_cv_.notify_all();
    timer_.join();
  }
  std::lock_guard lock(draw_mu_);
  DrawLocked(/*final=*/true);
}

void ProgressDisplay::AddTotalBytes(int64_t n) {
  total_bytes_.fetch_add(n, std::memory_order_relaxed);
}

void ProgressDisplay::AddTransferredBytes(int64_t n) {
  transferred_bytes_.fetch_add(n, std::memory_order_relaxed);
}

void ProgressDisplay::CountObject() {
  total_objects_.fetch_add(1, std::memory_order_relaxed);
  RebuildLabel();
}

void ProgressDisplay::CountFinishedObject() {
  finished_objects_.fetch_add(1, std::memory_order_relaxed);
  RebuildLabel();
}

void ProgressDisplay::RebuildLabel() {
  std::lock_guard lock(label_mu_);
  label_ = fmt::format("({}/{})", finished_objects_.load(std::memory_order_relaxed),
                       total_objects_.load(std::memory_order_relaxed));
}

void ProgressDisplay::Tick() {
  std::lock_guard lock(draw_mu_);
  if (!started_ || finished_) return;
  DrawLocked(/*final=*/false);
}

void ProgressDisplay::TimerLoop() {
  // Ticks are scheduled from the start, so a slow drawing does not push the
  // later ones back.
  auto next = std::chrono::steady_clock::now() + kInterval;
  for (;;) {
    {
      std::unique_lock lock(timer_mu_);
      if (timer_cv_.wait_until(lock, next, [this] { return stop_timer_; })) return;
    }
    Tick();
    next += kInterval;
    auto now = std::chrono::steady_clock::now();
    if (next <= now) next = now + kInterval;
  }
}

void ProgressDisplay::DrawLocked(bool final) {
  const auto now = term_.now();
  ProgressFrame frame;
  frame.total_bytes = total_bytes_.load(std::memory_order_relaxed);
  frame.transferred_bytes = transferred_bytes_.load(std::memory_order_relaxed);
  const int64_t done = frame.transferred_bytes;

  if (final) {
    // The average over the whole run; unknown when this is the first drawing.
    double secs = drawn_ ? Seconds(now - first_draw_time_) : 0;
    frame.speed = secs > 0 ? static_cast<double>(done) / secs : 0;
    frame.time = FormatElapsed(now - start_time_);
  } else {
    if (!drawn_) {
      drawn_ = true;
      first_draw_time_ = now;
      sample_time_ = now;
      sample_bytes_ = done;
      speed_ = 0;
    } else if (now - sample_time_ >= kSampleEvery) {
      double sample = std::fabs(static_cast<double>(done - sample_bytes_)) /
                      Seconds(now - sample_time_);
      speed_ = speed_ == 0 ? sample : kSampleWeight * sample + (1 - kSampleWeight) * speed_;
      sample_time_ = now;
      sample_bytes_ = done;
    }
    frame.speed = speed_;
    if (speed_ > 0) {
      // A transfer past its expected total has nothing left, not a negative
      // time.
      double left = static_cast<double>(frame.total_bytes - done) / speed_;
      if (left < 0) left = 0;
      if (left > 1e15) left = 1e15;
      frame.time = FormatSeconds(static_cast<int64_t>(left)) + " left";
    } else {
      frame.time = "?";
    }
  }
  {
    std::lock_guard lock(label_mu_);
    frame.objects = label_;
  }

  if (!term_.console) {
    // A file or pipe gets the bare lines back to back: no carriage return,
    // padding, colour or line feed that would litter it.
    term_.write(RenderProgressLine(frame, /*colour=*/false));
    return;
  }
  std::string plain = RenderProgressLine(frame, /*colour=*/false);
  std::string out = "\r";
  out += term_.colour ? RenderProgressLine(frame, /*colour=*/true) : plain;
  // Padding overwrites what a longer earlier drawing left on the row.
  int pad = kLineCells - Cells(plain);
  if (pad > 0) out.append(static_cast<size_t>(pad), ' ');
  if (final) out += '\n';
  term_.write(out);
}

}  // namespace corvane::transfer
