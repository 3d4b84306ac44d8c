// Ending the process at once, with threads still at work.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/env.h"

namespace corvane::platform {
namespace {

// The end a failed run takes: the status comes through though another
// thread is busy and holds a lock, and what was written to a buffered C
// stream is not lost.
void EndWhileAnotherThreadWorks() {
  static char buf[256];
  std::setvbuf(stderr, buf, _IOFBF, sizeof buf);
  std::fputs("written before the end", stderr);
  std::mutex mu;
  std::atomic<bool> holding{false};
  std::thread busy([&] {
    std::lock_guard<std::mutex> lock(mu);
    holding = true;
    for (;;) std::this_thread::yield();
  });
  while (!holding) std::this_thread::yield();
  ExitNow(7);
}

TEST(ExitNowTest, EndsWithItsStatusWhileAnotherThreadHoldsALock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndWhileAnotherThreadWorks(), testing::ExitedWithCode(7), "written before the end");
}

}  // namespace
}  // namespace corvane::platform
