#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/env.h"

namespace corvane::platform {
namespace {

// Waits (bounded) until `ctx` is cancelled; the signal is handled on the
// watcher thread, so cancellation is not synchronous with kill().
bool WaitCancelled(const Context& ctx) {
  for (int i = 0; i < 500 && !ctx.cancelled(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ctx.cancelled();
}

// Waits (bounded) until neither request is pending any more.
bool WaitNotPending() {
  for (int i = 0; i < 500; ++i) {
    sigset_t pending;
    sigpending(&pending);
    if (!sigismember(&pending, SIGINT) && !sigismember(&pending, SIGTERM)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(InterruptTest, RequestsCancelTheRunContextAndNeverEndTheProcess) {
  for (int sig : {SIGINT, SIGTERM}) {
    Context root;
    Context ctx = root.WithCancel();
    WatchInterrupts(ctx);
    EXPECT_FALSE(ctx.cancelled());
    ASSERT_EQ(kill(getpid(), sig), 0);
    EXPECT_TRUE(WaitCancelled(ctx)) << sig;
    EXPECT_FALSE(root.cancelled());
    // Later requests have no further effect while the watch holds; the
    // process is still here to check.
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    // Let the watcher take both before the watch ends: a request still
    // pending when the signals are unblocked again would end the process.
    EXPECT_TRUE(WaitNotPending());
    EXPECT_TRUE(ctx.cancelled());
    StopWatchingInterrupts();
  }
}

}  // namespace
}  // namespace corvane::platform
