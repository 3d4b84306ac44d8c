// Reading a whole token or credentials file as text.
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

/// The text of the file at `path` (relative to the working directory), in
/// UTF-8: a UTF-8 byte order mark dropped, UTF-16 with its mark decoded
/// (base/text_file.h). Fails with "open PATH: reason" or "read PATH: reason"
/// (an encoding that cannot be read is named in the reason); PATH is shown
/// through ShownPath, so that a token mistaken for a path is not echoed, with
/// its control characters, line feeds included, escaped.
Result<std::string> ReadWholeFile(std::string_view path);

}  // namespace corvane::remote
