#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/env.h"
#ifdef _WIN32
#include "platform/interrupt_windows.h"
#endif

namespace corvane::platform {
namespace {

// Waits (bounded) until `ctx` is cancelled; the request is handled on
// another thread, so cancellation is not synchronous with sending it.
bool WaitCancelled(const Context& ctx) {
  for (int i = 0; i < 500 && !ctx.cancelled(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ctx.cancelled();
}

#ifndef _WIN32

// Waits (bounded) until neither request is pending any more.
bool WaitNotPending() {
  for (int i = 0; i < 500; ++i) {
    sigset_t pending;
    sigpending(&pending);
    if (!sigismember(&pending, SIGINT) && !sigismember(&pending, SIGTERM) &&
        !sigismember(&pending, SIGHUP)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(InterruptTest, RequestsCancelTheRunContextAndNeverEndTheProcess) {
  // SIGHUP: the terminal was closed.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Context root;
    Context ctx = root.WithCancel();
    Context cleanup = ctx.WithGrace(std::chrono::hours(1));
    WatchInterrupts(ctx);
    EXPECT_FALSE(ctx.cancelled());
    ASSERT_EQ(kill(getpid(), sig), 0);
    EXPECT_TRUE(WaitCancelled(ctx)) << sig;
    EXPECT_FALSE(root.cancelled());
    EXPECT_FALSE(cleanup.cancelled());  // the clean-up has its grace
    // Later requests have no further effect while the watch holds; the
    // process is still here to check.
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    ASSERT_EQ(kill(getpid(), SIGHUP), 0);
    // Let the watcher take both before the watch ends: a request still
    // pending when the signals are unblocked again would end the process.
    EXPECT_TRUE(WaitNotPending());
    EXPECT_TRUE(ctx.cancelled());
    // The second request ended the clean-up's grace too.
    EXPECT_TRUE(WaitCancelled(cleanup)) << sig;
    StopWatchingInterrupts();
  }
}

#else

// A console of this process's own, so that a Ctrl+C event reaches no other
// process (a test runner has none to share, or one it shares with others).
// The standard handles stay what they were. The console stays for the rest
// of the process: under Wine, letting it go ends the process.
class OwnConsole {
 public:
  OwnConsole() {
    for (int i = 0; i < 3; ++i) saved_[i] = GetStdHandle(kStd[i]);
    FreeConsole();
    ok_ = AllocConsole() != 0;
    for (int i = 0; i < 3; ++i) SetStdHandle(kStd[i], saved_[i]);
  }
  bool ok() const { return ok_; }

 private:
  static constexpr DWORD kStd[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE saved_[3] = {};
  bool ok_ = false;
};

// Takes what arrives once the watch has ended, so that a late event cannot
// end the test process (events are delivered on threads of their own, some
// time after they are sent). Called only when no handler registered after it
// answers first; it stays registered for the rest of the process.
BOOL WINAPI Swallow(DWORD) { return TRUE; }

TEST(InterruptTest, CtrlCCancelsTheRunContextAndNeverEndsTheProcess) {
  OwnConsole console;
  if (!console.ok()) GTEST_SKIP() << "no console of its own could be made for this process";
  ASSERT_TRUE(SetConsoleCtrlHandler(Swallow, TRUE));
  Context root;
  Context ctx = root.WithCancel();
  Context cleanup = ctx.WithGrace(std::chrono::hours(1));
  WatchInterrupts(ctx);
  EXPECT_FALSE(ctx.cancelled());
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  EXPECT_TRUE(WaitCancelled(ctx));
  EXPECT_FALSE(root.cancelled());
  EXPECT_FALSE(cleanup.cancelled());  // the clean-up has its grace
  // The second request ends the clean-up's grace too; a third changes
  // nothing, and the process is still here to check.
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  EXPECT_TRUE(WaitCancelled(cleanup));
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  EXPECT_FALSE(root.cancelled());
  StopWatchingInterrupts();
}

TEST(InterruptTest, ClosingTheConsoleHoldsTheProcessUntilTheRunHasEnded) {
  // The system ends the process as soon as the handler of a closed console
  // (or a logoff, or a shutdown) returns: it cancels the run, then holds on
  // until the run has ended and stopped the watch, so that the transfers
  // can delete their temporary files first.
  Context ctx = Context().WithCancel();
  WatchInterrupts(ctx);
  std::atomic<bool> returned{false};
  BOOL answer = FALSE;
  std::thread handler([&] {
    answer = windows::OnConsoleControl(CTRL_CLOSE_EVENT);
    returned = true;
  });
  EXPECT_TRUE(WaitCancelled(ctx));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(returned) << "the handler let the system end the process before the clean-up";
  StopWatchingInterrupts();
  handler.join();  // at most the 4.5 s the handler allows itself
  EXPECT_TRUE(returned);
  EXPECT_TRUE(answer);
}

#endif

}  // namespace
}  // namespace corvane::platform
