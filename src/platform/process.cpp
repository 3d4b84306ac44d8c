// Thread-safety: see process.h.
#include "platform/process.h"

namespace corvane::platform {

Result<CommandResult> RunShellCommand(const std::string& command_line, size_t max_output) {
  return RunShellCommand(Context(), command_line, max_output, kNoTimeLimit);
}

}  // namespace corvane::platform
