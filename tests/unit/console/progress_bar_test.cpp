/*
 * Checks the exact text a progress bar draws and when it draws. FakeTerminal stands in for the
 * console: the bar reads its width and clock through callbacks and its writes are kept in order,
 * so a test moves the clock, updates the bar and inspects the last line. The cases cover counts,
 * bytes and a spinner without a total, along with throttling, completion and refusal of bad
 * updates. One test runs the real spinner timer, and the last wraps a byte source so that reads
 * move the bar.
 */
#include "console/progress_bar.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A terminal of fixed width whose clock the test moves by hand, recording
// every write.
struct FakeTerminal {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + seconds(1000);
  int width = 100;
  std::vector<std::string> writes;

  // The callbacks hold `this`, so the FakeTerminal must stay in place and outlive the bar; the
  // tests declare it first. With the spinner timer off, redraws come only from the test's own
  // calls.
  BarTerminal Term() {
    BarTerminal t;
    t.write = [this](const std::string& s) { writes.push_back(s); };
    t.width = [this] { return width; };
    t.now = [this] { return now; };
    t.start_spinner_timer = false;
    return t;
  }
  // The text of the last write after its leading blanking ("\r   \r").
  std::string LastLine() const {
    // A redraw looks like "\r", blanks, "\r", line. Cutting at the last carriage return drops the
    // blanks and keeps that return, which is why expected lines start with "\r".
    if (writes.empty()) return "";
    const std::string& w = writes.back();
    size_t pos = w.rfind('\r');
    return w.substr(pos == std::string::npos ? 0 : pos);
  }
};

// Needed for kBlock, which is several bytes long in UTF-8; the std::string fill constructor
// repeats a single char.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kBlock = "\u2588";

// Terminal columns: code points other than the carriage return.
int Columns(const std::string& s) {
  int n = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so a block of three
  // bytes counts as one column.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 && c != '\r';
  return n;
}

TEST(CountBarTest, FreshBarFillsTheLineToOneColumnShortOfTheWidth) {
  FakeTerminal t;
  auto bar = ProgressBar::NewCountBar(100, t.Term());
  ASSERT_EQ(t.writes.size(), 1u);
  std::string want = "\r   0% |" + std::string(66, ' ') + "| (0/100, 0 it/hr) [0s:0s]";
  EXPECT_EQ(t.writes[0], want);
  // The text is plain ASCII, so bytes are columns; the one taken off is the carriage return.
  EXPECT_EQ(want.size() - 1, 99u);

  t.width = 80;  // the bar shrinks with the console
  t.now += seconds(1);
  bar->Redraw();
  EXPECT_EQ(t.LastLine(), "\r   0% |" + std::string(46, ' ') + "| (0/100, 0 it/hr) [1s:0s]");
  // The previous line is blanked over its full width first.
  EXPECT_EQ(t.writes.back().substr(0, 101), "\r" + std::string(99, ' ') + "\r");
}

TEST(CountBarTest, RateFromSamplesAndRemainingTime) {
  FakeTerminal t;
  auto bar = ProgressBar::NewCountBar(100, t.Term());
  t.now += milliseconds(100);
  EXPECT_TRUE(bar->Set(5).ok());
  t.now += seconds(2);
  EXPECT_TRUE(bar->Set(30).ok());
  // 30 counted over 2 s = 15 it/s; (100 - 30) / 15 = 4.67 -> 4s.
  std::string stats = "(30/100, 15 it/s)";
  // With the 17 characters of `stats` this gives 65 cells, of which 30 * 65 / 100 = 19 are filled,
  // the fraction being cut. The whole line is again 99 columns.
  int cells = 100 - 14 - static_cast<int>(stats.size()) - 2 - 2;
  int filled = 30 * cells / 100;
  EXPECT_EQ(t.LastLine(), "\r  30% |" + Repeat(kBlock, filled) + std::string(cells - filled, ' ') +
                              "| " + stats + " [2s:4s]");
}

TEST(CountBarTest, SlowRatesUsePerMinuteAndPerHour) {
  FakeTerminal t;
  auto bar = ProgressBar::NewCountBar(100, t.Term());
  EXPECT_TRUE(bar->Add(1).ok());
  t.now += seconds(30);
  EXPECT_TRUE(bar->Add(1).ok());  // 2 over 30 s: 4 it/min
  // 98 items left at 4 per minute take 24.5 minutes, shown as 24m30s.
  EXPECT_NE(t.LastLine().find("(2/100, 4 it/min) [30s:24m30s]"), std::string::npos) << t.LastLine();
  t.now += seconds(3600);
  EXPECT_TRUE(bar->Add(1).ok());  // 1 over 3600 s; mean of 4/min and 1/hr samples
  // The mean of 4 and 1/60 per minute is about 2.01, printed as 2.
  EXPECT_NE(t.LastLine().find("(3/100, 2 it/min) [1h0m30s:"), std::string::npos) << t.LastLine();
}

TEST(CountBarTest, ThrottleHoldsRedrawsButNeverTheCompletingOne) {
  FakeTerminal t;
  auto bar = ProgressBar::NewCountBar(100, t.Term());
  t.now += milliseconds(10);
  EXPECT_TRUE(bar->Set(50).ok());
  EXPECT_EQ(t.writes.size(), 1u);  // within 65 ms of the first draw
  t.now += milliseconds(60);
  EXPECT_TRUE(bar->Set(60).ok());
  EXPECT_EQ(t.writes.size(), 2u);
  t.now += milliseconds(1);
  // Just 1 ms after the last draw, yet it is drawn, because it reaches the maximum.
  EXPECT_TRUE(bar->Set(100).ok());
  ASSERT_EQ(t.writes.size(), 3u);
  const std::string& last = t.writes.back();
  ASSERT_TRUE(last.ends_with("\n"));
  // 100 over 71 ms since the start.
  std::string stats = "(100/100, 1408 it/s)";
  int cells = 100 - 14 - static_cast<int>(stats.size()) - 2 - 2;
  // The finished line drops the time bracket and ends with a line feed.
  EXPECT_EQ(t.LastLine(), "\r 100% |" + Repeat(kBlock, cells) + "| " + stats + "\n");

  // A finished bar ignores further updates.
  t.now += seconds(1);
  EXPECT_TRUE(bar->Set(20).ok());
  bar->Redraw();
  EXPECT_EQ(t.writes.size(), 3u);
}

TEST(CountBarTest, BeyondMaxIsRefusedAndTheBarStaysForGood) {
  FakeTerminal t;
  auto bar = ProgressBar::NewCountBar(100, t.Term());
  t.now += seconds(1);
  EXPECT_TRUE(bar->Set(40).ok());
  size_t writes = t.writes.size();
  t.now += seconds(1);
  Error err = bar->Set(101);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "current number exceeds max");
  t.now += seconds(1);
  // After the refusal even values within range fail, and Redraw writes nothing.
  EXPECT_FALSE(bar->Set(100).ok());
  EXPECT_FALSE(bar->Set(50).ok());
  bar->Redraw();
  EXPECT_EQ(t.writes.size(), writes);
  for (const auto& w : t.writes) EXPECT_EQ(w.find('\n'), std::string::npos);
}

TEST(ByteBarTest, UnitsAndSharedUnit) {
  FakeTerminal t;
  auto bar = ProgressBar::NewByteBar(12'345'678, t.Term());
  // Count and total print their own units while these differ; below, 4.5 and 12 are both in MB and
  // the unit is written once. Units step by 1000.
  EXPECT_NE(t.writes[0].find("( 0 B/12 MB) [0s:0s]"), std::string::npos) << t.writes[0];
  t.now += seconds(1);
  EXPECT_TRUE(bar->Add(4'500'000).ok());
  EXPECT_NE(t.LastLine().find("  36% |"), std::string::npos) << t.LastLine();
  EXPECT_NE(t.LastLine().find("(4.5/12 MB, 4.5 MB/s) [1s:1s]"), std::string::npos) << t.LastLine();
  EXPECT_EQ(Columns(t.LastLine()), 99);

  FakeTerminal u;
  auto other = ProgressBar::NewByteBar(1'200'000, u.Term());
  u.now += seconds(2);
  EXPECT_TRUE(other->Add(950'000).ok());
  EXPECT_NE(u.LastLine().find("(950 kB/1.2 MB, 475 kB/s)"), std::string::npos) << u.LastLine();
}

TEST(ByteBarTest, UnitBoundaries) {
  struct Case {
    int64_t total;
    const char* want;
  };
  // Scaled values under ten get one decimal, larger ones none. The choice follows rounding: 9.96
  // MB would round to 10.0 and is shown as "10 MB". Plain byte counts have no decimal and are
  // padded to two characters.
  const Case cases[] = {
      {9, "( 0/ 9 B)"},          {10, "( 0/10 B)"},        {999, "( 0/999 B)"},
      {1000, "( 0 B/1.0 kB)"},   {1'500'000, "( 0 B/1.5 MB)"}, {5'000'000, "( 0 B/5.0 MB)"},
      {9'960'000, "( 0 B/10 MB)"}, {2'000'000'000'000'000'000, "( 0 B/2.0 EB)"},
  };
  for (const Case& c : cases) {
    FakeTerminal t;
    auto bar = ProgressBar::NewByteBar(c.total, t.Term());
    EXPECT_NE(t.writes[0].find(c.want), std::string::npos) << c.total << ": " << t.writes[0];
  }
}

// A zero total draws 0% and ends its line within the constructor. A later Add fails and draws
// nothing.
TEST(ByteBarTest, EmptyTotalCompletesAtOnce) {
  FakeTerminal t;
  auto bar = ProgressBar::NewByteBar(0, t.Term());
  ASSERT_EQ(t.writes.size(), 1u);
  EXPECT_TRUE(t.writes[0].starts_with("\r   0% |"));
  EXPECT_TRUE(t.writes[0].ends_with("\n"));
  Error err = bar->Add(5);
  EXPECT_EQ(err.message(), "max must be greater than 0");
  EXPECT_EQ(t.writes.size(), 1u);
}

TEST(ByteBarTest, SpinnerWithoutTotal) {
  FakeTerminal t;
  auto bar = ProgressBar::NewByteBar(-1, t.Term());
  EXPECT_EQ(t.writes[0], "\r\u280b  ( 0 B) [0s] ");
  t.now += milliseconds(250);
  EXPECT_TRUE(bar->Add(1500).ok());
  // 1500 bytes in 0.25 s is 6.0 kB/s; the elapsed time is cut to whole seconds.
  EXPECT_EQ(t.LastLine(), "\r\u2839  (1.5 kB, 6.0 kB/s) [0s] ");
  // Many adds keep it going: it never reaches a maximum or ends its line.
  for (int i = 0; i < 25; ++i) {
    t.now += milliseconds(100);
    EXPECT_TRUE(bar->Add(7).ok());
  }
  t.now += milliseconds(100);
  bar->Redraw();
  // 1500 + 25 * 7 = 1675 bytes, shown as 1.7 kB.
  EXPECT_TRUE(t.LastLine().starts_with("\r\u2807  (1.7 kB, ")) << t.LastLine();  // 2850 ms: frame 8
  for (const auto& w : t.writes) EXPECT_EQ(w.find('\n'), std::string::npos);
}

TEST(ByteBarTest, SpinnerTimerRedrawsAndStopsWithTheBar) {
  std::mutex mu;
  int writes = 0;
  BarTerminal term;
  term.write = [&](const std::string&) {
    // The timer may write while the test thread does, so the counter is guarded.
    std::lock_guard lock(mu);
    ++writes;
  };
  term.width = [] { return 80; };
  auto bar = ProgressBar::NewByteBar(-1, term);
  // The timer runs on its own; destroying the bar must stop it cleanly.
  bar->Add(10);
  // Done before taking the lock: a write in progress needs `mu`, and holding it here could block
  // the timer from stopping.
  bar.reset();
  std::lock_guard lock(mu);
  // How often the timer fired depends on timing, so the check is a lower bound.
  EXPECT_GE(writes, 1);
}

TEST(CountingReaderTest, AddsEachReadToTheBar) {
  FakeTerminal t;
  auto bar = ProgressBar::NewByteBar(10, t.Term());
  std::string data = "0123456789";
  size_t pos = 0;
  ByteSource src = [&](char* buf, size_t cap) -> Result<size_t> {
    // Hands out at most 4 bytes at a time, so the ten arrive as 4, 4 and 2, and then 0 marks the
    // end.
    size_t n = std::min<size_t>(cap, std::min<size_t>(4, data.size() - pos));
    std::copy_n(data.data() + pos, n, buf);
    pos += n;
    return n;
  };
  // The reader gets a plain pointer, so the bar must outlive it.
  ByteSource counted = CountingReader(src, bar.get());
  char buf[16];
  std::string got;
  for (;;) {
    // Moves past the redraw throttle before each read.
    t.now += seconds(1);
    Result<size_t> n = counted(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, data);
  EXPECT_TRUE(t.writes.back().ends_with("\n"));  // reached the total
  EXPECT_NE(t.LastLine().find("(10/10 B"), std::string::npos) << t.LastLine();

  // An error from the source comes back with its message unchanged.
  ByteSource failing = CountingReader([](char*, size_t) -> Result<size_t> { return Error::New("boom"); },
                                      bar.get());
  EXPECT_EQ(failing(buf, 1).error().message(), "boom");
}

}  // namespace
}  // namespace corvane
