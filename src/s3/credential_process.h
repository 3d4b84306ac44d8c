// Runs a profile's credential_process command and returns what it printed.
//
// Thread-safety: safe from any thread.
#pragma once

#include <string>

#include "base/error.h"

namespace corvane::s3 {

/// Runs `command` through the host's shell and returns its standard output.
/// Fails when it cannot be started or exits with a non-zero status.
Result<std::string> RunCredentialProcess(const std::string& command);

}  // namespace corvane::s3
