// Thread-safety: see credential_process.h.
#include "s3/credential_process.h"

#include "platform/process.h"
#include "s3/credentials_json.h"
#include "s3/errors.h"

namespace corvane::s3 {

Result<std::string> RunCredentialProcess(const std::string& command) {
  // A credentials document is small; hold no more of a process that floods
  // us.
  Result<platform::CommandResult> run = platform::RunShellCommand(command, kMaxCredentialsReply);
  if (!run.ok()) return Error::New("error in credential_process: unable to start the command");
  // Tested before the exit status, so oversized output is reported as such however the command
  // ended.
  if (run->truncated) {
    return Error::New("error in credential_process: the command printed more than " +
                      std::to_string(kMaxCredentialsReply) + " bytes");
  }
  if (run->exit_code != 0) {
    return Error::New("error in credential_process: the command exited with a failure");
  }
  // The output is a member of the result, not a local variable, so without std::move it would be
  // copied.
  return std::move(run->output);
}

Result<Credentials> ProcessCredentials(const std::string& command) {
  Result<std::string> out = RunCredentialProcess(command);
  // The two codes tell a command that failed from one that ran but printed something unusable.
  if (!out.ok()) return NewError("ProcessProviderExecutionError", out.error().message());
  Result<Credentials> c = ReadCredentialsJson(*out, "SessionToken", "ProcessProvider");
  if (!c.ok()) {
    // The parser's messages are fixed texts, so none of the command's output, which may hold a
    // secret, reaches the error.
    return NewError("ProcessProviderParseError",
                    "parse failed of process output: " + c.error().message());
  }
  return c;
}

}  // namespace corvane::s3
