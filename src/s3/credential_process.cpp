// Thread-safety: see credential_process.h.
#include "s3/credential_process.h"

#include "platform/process.h"
#include "s3/credentials_json.h"
#include "s3/errors.h"

namespace corvane::s3 {

namespace {

// ProcessCredentials looks for this code to tell a cancelled run from a failed command.
constexpr std::string_view kCancelledCode = "RequestCanceled";

}  // namespace

// Checks the outcomes from the outside in: not started, timed out, too much output, bad exit. The
// messages leave out the command line and its output, as either can hold secrets.
Result<std::string> RunCredentialProcess(const Context& ctx, const std::string& command,
                                         std::chrono::milliseconds time_limit) {
  // A credentials document is small; hold no more of a process that floods
  // us.
  Result<platform::CommandResult> run =
      platform::RunShellCommand(ctx, command, kMaxCredentialsReply, time_limit);
  if (!run.ok()) {
    // Cancellation keeps its own error; otherwise it would be reported as a command that could not
    // start.
    if (run.error().Is(ContextCanceled())) return RequestCanceled();
    return Error::New("error in credential_process: unable to start the command");
  }
  if (run->timed_out) {
    // The cast drops fractions, so a limit of 1500 ms reads "1 second" and 60000 ms reads "60
    // seconds".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
    return Error::New("error in credential_process: the command did not end within " +
                      std::to_string(seconds) + (seconds == 1 ? " second" : " seconds"));
  }
  // Cut-off output must not reach the parser, where it would look like a malformed document.
  if (run->truncated) {
    return Error::New("error in credential_process: the command printed more than " +
                      std::to_string(kMaxCredentialsReply) + " bytes");
  }
  if (run->exit_code != 0) {
    return Error::New("error in credential_process: the command exited with a failure");
  }
  return std::move(run->output);
}

Result<Credentials> ProcessCredentials(const Context& ctx, const std::string& command,
                                       std::chrono::milliseconds time_limit) {
  Result<std::string> out = RunCredentialProcess(ctx, command, time_limit);
  if (!out.ok()) {
    // Cancellation passes through unchanged, while other failures get the execution code and keep
    // just their message.
    if (HasCode(out.error(), kCancelledCode)) return out.error();
    return NewError("ProcessProviderExecutionError", out.error().message());
  }
  Result<Credentials> c = ReadCredentialsJson(*out, "SessionToken", "ProcessProvider");
  if (!c.ok()) {
    return NewError("ProcessProviderParseError",
                    "parse failed of process output: " + c.error().message());
  }
  return c;
}

}  // namespace corvane::s3
