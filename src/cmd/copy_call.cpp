/*
 * Wraps the copy engine's request so that callers pass two texts, and returns the engine's error
 * unchanged.
 */
#include "cmd/copy_call.h"

#include "transfer/copy.h"

namespace corvane::cmd {

Error RunCopy(const Context& ctx, const std::string& source, const std::string& destination) {
  transfer::CopyRequest req;
  req.source = source;
  req.destination = destination;
  req.show_progress = true;
  return transfer::Copy(ctx, req);
}

}  // namespace corvane::cmd
