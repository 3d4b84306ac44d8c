// Reading a whole token or credentials file.
//
// Thread-safety: safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::remote {

/// Attached to the error of a failed file read.
struct FileReadError : ErrorDetail {
  /// No file can exist under the name: nothing has it, an element along the
  /// path is not a directory, or the name is too long (platform::NamesNoFile).
  bool not_found = false;
};

/// The whole contents of the file at `path` (relative to the working
/// directory). Fails with "open PATH: reason" or "read PATH: reason"; PATH is
/// shown through ShownPath so that a token mistaken for a path is not echoed.
Result<std::string> ReadWholeFile(std::string_view path);

}  // namespace corvane::remote
