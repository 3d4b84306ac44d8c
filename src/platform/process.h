// Child processes: a command line run through the host's shell (/bin/sh -c
// on POSIX, cmd.exe /C on Windows), for helper programs that the user's own
// configuration names (an S3 profile's credential_process). What the command
// prints is collected up to a cap and its exit status handed back; reading
// that status is left to the caller.
//
// The command and everything it starts run in a group of their own (a
// process group on POSIX, a job object on Windows), so that the whole of it
// can be ended: when the run is cancelled, when it runs past its time limit,
// and when it has printed more than the cap. A command that is never ended
// this way is waited for: what it left running after it exited stays.
//
// Thread-safety: safe from any thread; every call runs a child of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace corvane::platform {

/// What a finished command left behind.
struct CommandResult {
  /// What it wrote to its standard output, at most the cap.
  std::string output;
  /// More than the cap was offered; `output` holds its first bytes. The
  /// command was ended.
  bool truncated = false;
  /// It ran past the time limit and was ended; `output` holds what it had
  /// printed.
  bool timed_out = false;
  /// Its exit status: 0 for success; -1 when it did not end by exiting (a
  /// POSIX signal ended it) or its status could not be read.
  int exit_code = -1;
};

/// No time limit.
inline constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::milliseconds::max();

/// Runs `command_line` through the host's shell, the child sharing this
/// process's standard input, standard error and environment, and reads its
/// standard output until the output ends or more than `max_output` bytes
/// have come; then waits for the command to end. Its group is ended (see
/// above) when `ctx` is cancelled, when `time_limit` has passed since the
/// start, or at once after more than `max_output` bytes. Fails when the
/// command cannot be started, and with ContextCanceled() when `ctx` was
/// cancelled (before the start too: then nothing is started); the call
/// returns only once the command itself has ended.
Result<CommandResult> RunShellCommand(const Context& ctx, const std::string& command_line,
                                      size_t max_output,
                                      std::chrono::milliseconds time_limit = kNoTimeLimit);

/// The same without a context to watch.
Result<CommandResult> RunShellCommand(const std::string& command_line, size_t max_output);

}  // namespace corvane::platform
