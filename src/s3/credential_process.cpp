// Thread-safety: see credential_process.h.
#include "s3/credential_process.h"

#include "platform/process.h"

namespace corvane::s3 {

Result<std::string> RunCredentialProcess(const std::string& command) {
  // A credentials document is small; hold no more of a process that floods us.
  constexpr size_t kMaxOutput = 1 << 20;
  Result<platform::CommandResult> run = platform::RunShellCommand(command, kMaxOutput);
  if (!run.ok()) return Error::New("error in credential_process: unable to start the command");
  if (run->exit_code != 0) {
    return Error::New("error in credential_process: the command exited with a failure");
  }
  return std::move(run->output);
}

}  // namespace corvane::s3
