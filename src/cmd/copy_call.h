// The transfer commands' one call into the copy engine.
//
// Thread-safety: called from the command's thread.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"

namespace corvane::cmd {

/// Copies `source` to `destination` with the progress display on: a local
/// file or tree to an object-store prefix, or one object or a whole prefix
/// into an existing local directory.
Error RunCopy(const Context& ctx, const std::string& source, const std::string& destination);

}  // namespace corvane::cmd
