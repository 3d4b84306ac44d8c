#include "transfer/progress_display.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::transfer {
namespace {

using std::chrono::milliseconds;

std::string Repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

int Cells(std::string_view s) {
  int n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

const std::string kFull = "\xE2\x94\x81";   // ━
const std::string kEmpty = "\xE2\x94\x80";  // ─

TEST(FormatTest, Bytes) {
  struct Case {
    int64_t bytes;
    const char* want;
  };
  const Case cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {999, "999 B"},
      {1000, "1.00 kB"},
      {1500, "1.50 kB"},
      {999999, "1000.00 kB"},
      {1000000, "1.00 MB"},
      {12500000, "12.50 MB"},
      {999999999, "1000.00 MB"},
      {1000000000, "1.00 GB"},
      {999999999999, "1000.00 GB"},
      {1000000000000, "1.00 TB"},
      {1234567890123456, "1234.57 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.want) << c.bytes;
}

TEST(FormatTest, SecondsLeaveOutLeadingZeroUnits) {
  struct Case {
    int64_t seconds;
    const char* want;
  };
  const Case cases[] = {
      {0, "0s"}, {45, "45s"}, {60, "1m0s"}, {125, "2m5s"}, {3600, "1h0m0s"}, {3607, "1h0m7s"},
      {90061, "25h1m1s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSeconds(c.seconds), c.want) << c.seconds;
}

TEST(FormatTest, ElapsedTimeOfFinishedCopy) {
  struct Case {
    int64_t ms;
    const char* want;
  };
  const Case cases[] = {
      {0, "0s"},         {49, "0s"},       {50, "100ms"},    {400, "400ms"},
      {949, "900ms"},    {950, "1.0s"},    {3000, "3.0s"},   {3049, "3.0s"},
      {9949, "9.9s"},    {9950, "10s"},    {9960, "10s"},    {10499, "10s"},
      {65400, "1m5s"},   {65500, "1m6s"},  {3600200, "1h0m0s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatElapsed(milliseconds(c.ms)), c.want) << c.ms << "ms";
  }
}

struct LineCase {
  const char* name;
  ProgressFrame frame;
  // Expected fields; the bar is `filled` cells of ━ then `empty` cells of ─
  // between its two spaces (counted by hand from the 128-cell width).
  const char* percent;
  int filled;
  int empty;
  const char* amounts;
  const char* speed;
};

const LineCase kLines[] = {
    {"nothing to copy", {0, 0, 0, "0s", "(0/0)"}, "?%", 0, 104, "0 B", "? p/s"},
    {"unknown total", {0, 1500, 0, "?", "(0/1)"}, "?%", 0, 101, "1.50 kB", "? p/s"},
    {"one eighth",
     {100000000, 12500000, 3200000, "27s left", "(3/7)"},
     "12.50%", 9, 62, "12.50 MB / 100.00 MB", "(3.20 MB/s)"},
    {"tiny share still shows one cell",
     {1000000000000, 1, 0.4, "?", "(0/1)"},
     "0.00%", 1, 89, "1 B / 1.00 TB", "(0 B/s)"},
    {"past the total shows a full bar",
     {1000, 1500, 999.5, "0s left", "(1/1)"},
     "150.00%", 74, 0, "1.50 kB / 1.00 kB", "(1.00 kB/s)"},
    {"speed rounds halves up",
     {10, 5, 2.5, "2s left", "(0/1)"},
     "50.00%", 43, 43, "5 B / 10 B", "(3 B/s)"},
    {"one of ten failed",
     {10000, 9000, 0, "1.2s", "(9/10)"},
     "90.00%", 74, 8, "9.00 kB / 10.00 kB", "? p/s"},
};

class LineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTest, Plain) {
  const LineCase& c = GetParam();
  std::string want = std::string(c.percent) + "  " + Repeat(kFull, c.filled) +
                     Repeat(kEmpty, c.empty) + "  " + c.amounts + " " + c.speed + " " +
                     c.frame.time + " " + c.frame.objects;
  std::string got = RenderProgressLine(c.frame, /*colour=*/false);
  EXPECT_EQ(got, want);
  EXPECT_EQ(Cells(got), kLineCells);
}

TEST_P(LineTest, Coloured) {
  const LineCase& c = GetParam();
  auto paint = [](int code, const std::string& s) {
    return "\x1b[" + std::to_string(code) + "m" + s + "\x1b[0m";
  };
  std::string want = paint(32, c.percent) + " " +
                     paint(32, " " + Repeat(kFull, c.filled) + Repeat(kEmpty, c.empty) + " ") +
                     " " + paint(32, c.amounts) + " " + paint(31, c.speed) + " " +
                     paint(34, c.frame.time) + " " + paint(33, c.frame.objects);
  EXPECT_EQ(RenderProgressLine(c.frame, /*colour=*/true), want);
}

INSTANTIATE_TEST_SUITE_P(Table, LineTest, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

TEST(LineTest, FieldsWiderThanTheLineAreCut) {
  ProgressFrame frame{0, 0, 0, "?", "(" + std::string(130, '9') + ")"};
  std::string got = RenderProgressLine(frame, /*colour=*/false);
  EXPECT_EQ(Cells(got), kLineCells);
  EXPECT_EQ(got.substr(0, 16), "?%  0 B ? p/s ? ");  // no room left for a bar
  std::string coloured = RenderProgressLine(frame, /*colour=*/true);
  EXPECT_EQ(coloured.substr(coloured.size() - 4), "\x1b[0m");
}

// A display over a fake clock and a recording writer; ticks are driven by
// the test.
class DisplayTest : public ::testing::Test {
 protected:
  using Clock = DisplayTerminal::Clock;

  std::unique_ptr<ProgressDisplay> Make(bool console, bool colour) {
    DisplayTerminal term;
    term.write = [this](std::string_view s) {
      std::lock_guard lock(mu_);
      writes_.emplace_back(s);
    };
    term.now = [this] { return now_; };
    term.console = console;
    term.colour = colour;
    term.start_timer = false;
    return std::make_unique<ProgressDisplay>(std::move(term));
  }

  void Advance(int ms) { now_ += milliseconds(ms); }

  // The plain text of a drawing: no carriage return, colours or padding.
  static std::string Plain(std::string s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\x1b') {
        i = s.find('m', i);
        continue;
      }
      if (s[i] != '\r' && s[i] != '\n') out += s[i];
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  // The speed and time fields of a plain line (its last three fields, the
  // time possibly two words).
  static std::string Tail(const std::string& line) {
    size_t at = line.rfind("  ");  // the space closing the bar, then amounts
    return line.substr(at + 2);
  }

  std::mutex mu_;
  std::vector<std::string> writes_;
  Clock::time_point now_{};
};

TEST_F(DisplayTest, NotAConsoleWritesBareLinesBackToBack) {
  auto d = Make(/*console=*/false, /*colour=*/true);
  d->Start();
  d->AddTotalBytes(1000);
  d->CountObject();
  Advance(200);
  d->AddTransferredBytes(100);
  d->Tick();
  Advance(200);
  d->CountFinishedObject();
  d->Finish();
  ASSERT_EQ(writes_.size(), 2u);
  for (const std::string& w : writes_) {
    EXPECT_EQ(w.find_first_of("\r\n\x1b"), std::string::npos) << w;
    EXPECT_EQ(Cells(w), kLineCells);
  }
  EXPECT_EQ(Tail(writes_[0]), "100 B / 1.00 kB ? p/s ? (0/1)");
  // The final speed is the bytes over the time since the first drawing.
  EXPECT_EQ(Tail(writes_[1]), "100 B / 1.00 kB (500 B/s) 400ms (1/1)");
  EXPECT_EQ(writes_[1].substr(0, 7), "10.00% ");
}

TEST_F(DisplayTest, ConsoleRedrawsInPlaceAndEndsWithLineFeed) {
  for (bool colour : {false, true}) {
    writes_.clear();
    auto d = Make(/*console=*/true, colour);
    d->Start();
    Advance(200);
    d->Tick();
    Advance(3000);
    d->Finish();
    ASSERT_EQ(writes_.size(), 2u);
    EXPECT_EQ(writes_[0].front(), '\r');
    EXPECT_NE(writes_[0].back(), '\n');
    EXPECT_EQ(writes_[1].front(), '\r');
    EXPECT_EQ(writes_[1].back(), '\n');
    EXPECT_EQ(writes_[1].find('\x1b') != std::string::npos, colour);
    EXPECT_EQ(Tail(Plain(writes_[1])), "0 B ? p/s 3.2s (0/0)");
    if (!colour) {
      EXPECT_EQ(Cells(writes_[1]), 1 + kLineCells + 1);
    }
  }
}

TEST_F(DisplayTest, CopyEndingBeforeTheFirstTickDrawsOnlyTheFinalLine) {
  auto d = Make(/*console=*/false, /*colour=*/false);
  d->Start();
  d->AddTotalBytes(10);
  d->AddTransferredBytes(10);
  Advance(120);
  d->Finish();
  d->Finish();  // a second finish draws nothing
  d->Tick();    // nor does a tick after the end
  ASSERT_EQ(writes_.size(), 1u);
  EXPECT_EQ(Tail(writes_[0]), "10 B / 10 B ? p/s 100ms (0/0)");
}

TEST_F(DisplayTest, NothingIsDrawnBeforeStart) {
  auto d = Make(/*console=*/true, /*colour=*/false);
  d->Tick();
  d->Finish();
  EXPECT_TRUE(writes_.empty());
}

TEST_F(DisplayTest, SpeedIsAMovingAverageOfHalfSecondSamples) {
  auto d = Make(/*console=*/false, /*colour=*/false);
  d->Start();
  d->AddTotalBytes(10000000);
  struct Step {
    int advance_ms;
    int64_t add;
    const char* tail;
  };
  const Step steps[] = {
      // First drawing: the estimate starts at zero.
      {200, 0, "0 B / 10.00 MB ? p/s ? (0/0)"},
      // Less than 500 ms since the last sample: no new sample yet.
      {200, 1000000, "1.00 MB / 10.00 MB ? p/s ? (0/0)"},
      // 1 MB over 0.5 s replaces the zero average; 9 MB left at 2 MB/s.
      {300, 0, "1.00 MB / 10.00 MB (2.00 MB/s) 4s left (0/0)"},
      // Each later sample moves the average by 2/31 of the difference:
      // 2.4 MB/s gives 2.03 MB/s (7.8 MB left: 3.85 s), then 3.6 MB/s gives
      // 2.13 MB/s (6 MB left: 2.82 s).
      {500, 1200000, "2.20 MB / 10.00 MB (2.03 MB/s) 3s left (0/0)"},
      {500, 1800000, "4.00 MB / 10.00 MB (2.13 MB/s) 2s left (0/0)"},
  };
  for (const Step& s : steps) {
    Advance(s.advance_ms);
    d->AddTransferredBytes(s.add);
    d->Tick();
    EXPECT_EQ(Tail(writes_.back()), s.tail);
  }
  Advance(300);
  d->Finish();
  // 4 MB over the 1.8 s since the first drawing; 2.0 s since the start.
  EXPECT_EQ(Tail(writes_.back()), "4.00 MB / 10.00 MB (2.22 MB/s) 2.0s (0/0)");
}

TEST_F(DisplayTest, ObjectsLabelCountsFinishedAndQueuedObjects) {
  auto d = Make(/*console=*/false, /*colour=*/false);
  d->Start();
  for (int i = 0; i < 10; ++i) {
    d->CountObject();
    d->AddTotalBytes(1000);
  }
  for (int i = 0; i < 9; ++i) {
    d->CountFinishedObject();
    d->AddTransferredBytes(1000);
  }
  d->AddTransferredBytes(500);  // the failed object got half way
  Advance(10000);
  d->Finish();
  EXPECT_EQ(Tail(writes_.back()), "9.50 kB / 10.00 kB ? p/s 10s (9/10)");
  EXPECT_EQ(writes_.back().substr(0, 7), "95.00% ");
}

TEST_F(DisplayTest, CountersAddUpAcrossThreads) {
  auto d = Make(/*console=*/false, /*colour=*/false);
  d->Start();
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&d] {
      for (int i = 0; i < 1000; ++i) {
        d->CountObject();
        d->AddTotalBytes(3);
        d->AddTransferredBytes(3);
        d->CountFinishedObject();
      }
    });
  }
  for (auto& w : workers) w.join();
  d->Finish();
  EXPECT_EQ(Tail(writes_.back()), "24.00 kB / 24.00 kB ? p/s 0s (8000/8000)");
}

TEST_F(DisplayTest, DestructorFinishesARunningDisplay) {
  {
    auto d = Make(/*console=*/true, /*colour=*/false);
    d->Start();
  }
  ASSERT_EQ(writes_.size(), 1u);
  EXPECT_EQ(writes_[0].back(), '\n');
}

TEST(DisplayTimerTest, TicksUntilFinishThenDrawsTheFinalLineLast) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> writes;
  DisplayTerminal term;
  term.write = [&](std::string_view s) {
    std::lock_guard lock(mu);
    writes.emplace_back(s);
    cv.notify_all();
  };
  term.now = [] { return DisplayTerminal::Clock::now(); };
  term.console = true;
  ProgressDisplay d(std::move(term));
  d.Start();
  {
    // Waits for the timer's first drawing (the bound only keeps a broken
    // timer from hanging the test).
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !writes.empty(); }));
  }
  d.Finish();
  std::lock_guard lock(mu);
  ASSERT_GE(writes.size(), 2u);
  for (size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_NE(writes[i].back(), '\n');
  EXPECT_EQ(writes.back().back(), '\n');
}

}  // namespace
}  // namespace corvane::transfer
