#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "host_files.h"
#include "platform/env.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

namespace corvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Polls `done` until it holds or `limit` has passed (a bound that only
// catches a hang); gives whether it held.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A number no other test's command holds.
std::string Unique() {
  std::random_device rd;
  return std::to_string(100000 + rd() % 800000);
}

// Runs `command` in a context that is cancelled from another thread as soon
// as `cancel_when` holds; `*seen` tells whether it held before the bound.
Result<CommandResult> RunUntilCancelled(const std::string& command,
                                        const std::function<bool()>& cancel_when, bool* seen) {
  Context ctx = Context().WithCancel();
  std::thread canceller([&] {
    *seen = WaitUntil(cancel_when);
    ctx.Cancel();
  });
  Result<CommandResult> r = RunShellCommand(ctx, command, 1 << 20);
  canceller.join();
  return r;
}

// Commands in the POSIX shell's language; a Windows build runs them through
// cmd.exe and would need its own.
#ifndef _WIN32

TEST(ProcessTest, CollectsOutputAndExitStatus) {
  struct Case {
    std::string command;
    std::string output;
    int exit_code;
  };
  const Case cases[] = {
      {"printf 'a b\\nc'", "a b\nc", 0},
      {"echo out; echo err >&2; exit 3", "out\n", 3},  // standard error is not collected
      {"exit 255", "", 255},
      {"kill -KILL $$", "", -1},  // ended by a signal: no exit status
      {"no-such-command-here 2>/dev/null", "", 127},  // the shell's "not found"
  };
  for (const Case& c : cases) {
    Result<CommandResult> r = RunShellCommand(c.command, 1 << 20);
    ASSERT_TRUE(r.ok()) << c.command << ": " << r.error().message();
    EXPECT_EQ(r->output, c.output) << c.command;
    EXPECT_FALSE(r->truncated) << c.command;
    EXPECT_EQ(r->exit_code, c.exit_code) << c.command;
  }
}

TEST(ProcessTest, OutputBeyondTheCapIsCutAndTheCommandStillEnds) {
  // Exactly the cap is kept whole.
  Result<CommandResult> exact = RunShellCommand("printf 12345", 5);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->output, "12345");
  EXPECT_FALSE(exact->truncated);
  EXPECT_EQ(exact->exit_code, 0);

  // A command that never stops writing must not hold the caller: once the
  // pipe closes it fails to write and ends.
  Result<CommandResult> flood = RunShellCommand("yes", 10000);
  ASSERT_TRUE(flood.ok());
  EXPECT_EQ(flood->output.size(), 10000u);
  EXPECT_EQ(flood->output.substr(0, 4), "y\ny\n");
  EXPECT_TRUE(flood->truncated);
  EXPECT_NE(flood->exit_code, 0);
}

// Whether a process runs whose command line holds `marker`; a process that
// has ended (a zombie too) has none.
bool Running(const std::string& marker) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(marker) != std::string::npos) return true;
  }
  return false;
}

TEST(ProcessTest, CancellingEndsTheCommandAndEverythingItStarted) {
  // A command that would hold the run for half a minute, with a second
  // sleep in the background that outlives the shell unless its group is
  // ended.
  const std::string marker = "29." + Unique();
  const std::string command = "sleep " + marker + " & sleep " + marker + "; echo never";
  const auto start = Clock::now();
  bool seen = false;
  Result<CommandResult> r =
      RunUntilCancelled(command, [&] { return Running("sleep " + marker); }, &seen);
  EXPECT_TRUE(seen) << "the command never ran";
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ContextCanceled())) << r.error().message();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(WaitUntil([&] { return !Running(marker); })) << "the background sleep lives on";
}

TEST(ProcessTest, ACommandPastItsTimeLimitIsEnded) {
  const std::string marker = "29." + Unique();
  const auto start = Clock::now();
  Result<CommandResult> r = RunShellCommand(
      Context(), "printf early; sleep " + marker + " & sleep " + marker, 1 << 20,
      std::chrono::milliseconds(300));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->output, "early");
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(WaitUntil([&] { return !Running(marker); })) << "the background sleep lives on";

  // A command that closes its output and runs on is watched all the same.
  Result<CommandResult> closed =
      RunShellCommand(Context(), "exec >&-; sleep " + marker, 1 << 20,
                      std::chrono::milliseconds(300));
  ASSERT_TRUE(closed.ok()) << closed.error().message();
  EXPECT_TRUE(closed->timed_out);
  EXPECT_TRUE(WaitUntil([&] { return !Running(marker); }));
}

TEST(ProcessTest, NothingStartsInACancelledRun) {
  corvane::testing::ScratchDir dir("process_test");
  Context ctx = Context().WithCancel();
  ctx.Cancel();
  Result<CommandResult> r = RunShellCommand(ctx, "touch '" + (dir / "ran") + "'", 100);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ContextCanceled()));
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

TEST(ProcessTest, TheCommandsSignalsAreItsOwn) {
  // This program blocks the interrupt signals in every thread for its
  // watcher; a command must not inherit that, or an interrupt sent to it
  // (or to its group) would never end it.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  Result<CommandResult> r =
      RunShellCommand(Context(), "grep '^SigBlk' /proc/self/status", 1 << 10);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->output, "SigBlk:\t0000000000000000\n");
}

#else

// The same through cmd.exe, whose echo ends lines with "\r\n".
TEST(ProcessTest, CollectsOutputAndExitStatus) {
  struct Case {
    std::string command;
    std::string output;
    int exit_code;
  };
  const Case cases[] = {
      {"echo a b", "a b\r\n", 0},
      {"(echo out)& (echo err 1>&2)& exit /b 3", "out\r\n", 3},  // standard error is not collected
      {"exit /b 255", "", 255},
      {"\"no such command\" 2>nul", "", 9009},  // cmd's "not recognized"
  };
  for (const Case& c : cases) {
    Result<CommandResult> r = RunShellCommand(c.command, 1 << 20);
    ASSERT_TRUE(r.ok()) << c.command << ": " << r.error().message();
    EXPECT_EQ(r->output, c.output) << c.command;
    EXPECT_FALSE(r->truncated) << c.command;
    EXPECT_EQ(r->exit_code, c.exit_code) << c.command;
  }
}

TEST(ProcessTest, OutputBeyondTheCapIsCutAndTheCommandStillEnds) {
  // Exactly the cap is kept whole.
  Result<CommandResult> exact = RunShellCommand("echo 1234", 6);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->output, "1234\r\n");
  EXPECT_FALSE(exact->truncated);
  EXPECT_EQ(exact->exit_code, 0);

  // A command that never stops writing must not hold the caller, though
  // nothing ends a Windows program for writing to a closed pipe.
  Result<CommandResult> flood = RunShellCommand("for /l %i in (0,0,1) do @echo y", 10000);
  ASSERT_TRUE(flood.ok());
  EXPECT_EQ(flood->output.size(), 10000u);
  EXPECT_EQ(flood->output.substr(0, 6), "y\r\ny\r\n");
  EXPECT_TRUE(flood->truncated);
  EXPECT_NE(flood->exit_code, 0);
}

// The helper below holds a file open without delete sharing, as an editor
// does: while it lives, the file cannot be deleted. Run as a grandchild of
// the command (cmd.exe /c starting it), it shows whether the whole job was
// ended.
constexpr char kHoldEnv[] = "CORVANE_PROCESS_TEST_HOLD";

TEST(ProcessTest, DISABLED_HelperHoldingAFile) {
  const std::string path = GetenvOr(kHoldEnv);
  ASSERT_FALSE(path.empty());
  HANDLE h = CreateFileW(corvane::testing::U8Path(path).wstring().c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Sleep(30000);
  CloseHandle(h);
}

// The command that starts the helper as a grandchild, holding `path`.
std::string HoldingCommand(const std::string& path) {
  EXPECT_TRUE(Setenv(kHoldEnv, path).ok());
  Result<std::string> self = ExecutablePath();
  EXPECT_TRUE(self.ok());
  return "cmd /c \"\"" + *self +
         "\" --gtest_also_run_disabled_tests --gtest_filter=ProcessTest.DISABLED_HelperHoldingAFile\"";
}

bool Held(const std::string& path) {
  const std::wstring w = corvane::testing::U8Path(path).wstring();
  if (GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  if (DeleteFileW(w.c_str())) return false;
  return GetLastError() == ERROR_SHARING_VIOLATION || GetLastError() == ERROR_ACCESS_DENIED;
}

TEST(ProcessTest, CancellingEndsTheCommandAndEverythingItStarted) {
  corvane::testing::ScratchDir dir("process_test");
  const std::string held = dir / ("held-" + Unique());
  const auto start = Clock::now();
  bool seen = false;
  Result<CommandResult> r =
      RunUntilCancelled(HoldingCommand(held), [&] { return Held(held); }, &seen);
  EXPECT_TRUE(seen) << "the helper never held its file";
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ContextCanceled())) << r.error().message();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(25));
  EXPECT_TRUE(WaitUntil([&] { return !Held(held); })) << "the helper lives on";
}

TEST(ProcessTest, ACommandPastItsTimeLimitIsEnded) {
  corvane::testing::ScratchDir dir("process_test");
  const std::string held = dir / ("held-" + Unique());
  // The helper must have started before the limit ends the job.
  std::atomic<bool> was_held{false};
  std::thread watcher([&] { was_held = WaitUntil([&] { return Held(held); }); });
  const auto start = Clock::now();
  Result<CommandResult> r = RunShellCommand(Context(), "echo early& " + HoldingCommand(held),
                                            1 << 20, std::chrono::milliseconds(5000));
  watcher.join();
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(was_held);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->output.substr(0, 7), "early\r\n");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(25));
  EXPECT_TRUE(WaitUntil([&] { return !Held(held); })) << "the helper lives on";
}

TEST(ProcessTest, NothingStartsInACancelledRun) {
  corvane::testing::ScratchDir dir("process_test");
  Context ctx = Context().WithCancel();
  ctx.Cancel();
  Result<CommandResult> r = RunShellCommand(ctx, "echo x> \"" + (dir / "ran") + "\"", 100);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ContextCanceled()));
  EXPECT_FALSE(std::filesystem::exists(corvane::testing::U8Path(dir / "ran")));
}

#endif

}  // namespace
}  // namespace corvane::platform
