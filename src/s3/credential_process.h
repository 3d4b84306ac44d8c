// A profile's credential_process: the command that the user's configuration
// names is run through the host's shell and prints a credentials document
// (credentials_json.h, session token under "SessionToken").
//
// The command is watched: cancelling the run ends it (and whatever it
// started) at once, and so does running past the time limit, as a command
// that waits for input nobody gives would otherwise hold the run for ever.
//
// Thread-safety: safe from any thread; every call runs a child of its own.
#pragma once

#include <chrono>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "s3/credentials.h"

namespace corvane::s3 {

/// How long a credential process may run: the time the AWS SDKs allow it.
inline constexpr std::chrono::milliseconds kCredentialProcessTimeLimit = std::chrono::minutes(1);

/// Runs `command` through the host's shell and returns its standard output
/// (at most kMaxCredentialsReply bytes). Fails when it cannot be started,
/// exits with a non-zero status or runs past `time_limit`, and with
/// RequestCanceled() when `ctx` is cancelled before or while it runs.
Result<std::string> RunCredentialProcess(
    const Context& ctx, const std::string& command,
    std::chrono::milliseconds time_limit = kCredentialProcessTimeLimit);

/// The credentials that `command` prints, source "ProcessProvider". Fails
/// with RequestCanceled() when `ctx` is cancelled, with the code
/// "ProcessProviderExecutionError" when the command fails and with
/// "ProcessProviderParseError: parse failed of process output: <why>" when
/// its output is no credentials document.
Result<Credentials> ProcessCredentials(
    const Context& ctx, const std::string& command,
    std::chrono::milliseconds time_limit = kCredentialProcessTimeLimit);

}  // namespace corvane::s3
