// Errors that carry their own process exit status. The front end prints such
// an error's text (when not empty) on standard error and ends the process
// with its status, without the usual "Error - " line.
//
// Header-only so that any module can raise one without linking the front end.
//
// Thread-safety: immutable values.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace corvane::cli {

/// The error detail that asks for a specific exit status.
struct ExitCode : ErrorDetail {
  explicit ExitCode(int c) : code(c) {}
  int code;
};

/// An error whose text is `message` and which ends the process with `code`.
inline Error ExitError(std::string message, int code) {
  return Error::WithDetail(std::move(message), std::make_shared<const ExitCode>(code));
}

}  // namespace corvane::cli
