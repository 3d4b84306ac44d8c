// Child processes: a command line run through the host's shell (/bin/sh -c
// on POSIX, cmd.exe /C on Windows), for helper programs that the user's own
// configuration names (an S3 profile's credential_process). What the command
// prints is collected up to a cap and its exit status handed back; reading
// that status is left to the caller.
//
// Thread-safety: safe from any thread; every call runs a child of its own.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace corvane::platform {

/// What a finished command left behind.
struct CommandResult {
  /// What it wrote to its standard output, at most the cap.
  std::string output;
  /// More than the cap was offered; `output` holds its first bytes.
  bool truncated = false;
  /// Its exit status: 0 for success; -1 when it did not end by exiting (a
  /// POSIX signal ended it) or its status could not be read.
  int exit_code = -1;
};

/// Runs `command_line` through the host's shell, the child sharing this
/// process's standard input, standard error and environment, and reads its
/// standard output until the output ends or more than `max_output` bytes
/// have come. Then the pipe is closed (a command still writing finds it
/// broken, and on POSIX is normally ended by SIGPIPE) and the call waits for
/// the command to end. Fails only when the command cannot be started.
Result<CommandResult> RunShellCommand(const std::string& command_line, size_t max_output);

}  // namespace corvane::platform
