// Reading a whole token or credentials file.
//
// Thread-safety: safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::remote {

/// The errno of a failed file read, attached to its error.
struct FileReadError : ErrorDetail {
  int errno_value = 0;
  /// True when no file exists under the name.
  bool not_found() const;
};

/// The whole contents of the file at `path` (relative to the working
/// directory). Fails with "open PATH: reason" or "read PATH: reason"; PATH is
/// shown through ShownPath so that a token mistaken for a path is not echoed.
Result<std::string> ReadWholeFile(std::string_view path);

}  // namespace corvane::remote
