// A profile's credential_process: the command that the user's configuration
// names is run through the host's shell and prints a credentials document
// (credentials_json.h, session token under "SessionToken").
//
// Thread-safety: safe from any thread; every call runs a child of its own.
#pragma once

#include <string>

#include "base/error.h"
#include "s3/credentials.h"

namespace corvane::s3 {

/// Runs `command` through the host's shell and returns its standard output
/// (at most kMaxCredentialsReply bytes). Fails when it cannot be started or
/// exits with a non-zero status.
Result<std::string> RunCredentialProcess(const std::string& command);

/// The credentials that `command` prints, source "ProcessProvider". Fails
/// with the code "ProcessProviderExecutionError" when the command fails and
/// with "ProcessProviderParseError: parse failed of process output: <why>"
/// when its output is no credentials document.
Result<Credentials> ProcessCredentials(const std::string& command);

}  // namespace corvane::s3
