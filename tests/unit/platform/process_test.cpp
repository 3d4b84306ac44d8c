#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::platform {
namespace {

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

#endif

}  // namespace
}  // namespace corvane::platform
