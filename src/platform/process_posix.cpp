// POSIX implementation of the child processes: popen, which runs
// "/bin/sh -c <command line>" with a pipe from its standard output.
//
// Thread-safety: see process.h. No state is kept between calls.
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

#include "platform/process.h"
#include "platform/sys_error_posix.h"

namespace corvane::platform {

Result<CommandResult> RunShellCommand(const std::string& command_line, size_t max_output) {
  errno = 0;
  FILE* pipe = ::popen(command_line.c_str(), "r");
  if (pipe == nullptr) return posix::SysFailure("start", "/bin/sh", errno ? errno : ENOMEM);
  CommandResult result;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
    if (n > max_output - result.output.size()) {
      result.output.append(buf, max_output - result.output.size());
      result.truncated = true;
      break;
    }
    result.output.append(buf, n);
  }
  // pclose closes our end first, then waits for the shell.
  const int status = ::pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace corvane::platform
