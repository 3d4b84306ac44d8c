// Thread-safety: read-only accessors on a plain value.
#include "cli/command.h"

namespace corvane::cli {

std::string HandlerContext::String(const std::string& name) const {
  auto it = flags.find(name);
  return it == flags.end() ? std::string() : it->second;
}

bool HandlerContext::Bool(const std::string& name) const {
  auto it = flags.find(name);
  return it != flags.end() && it->second == "true";
}

}  // namespace corvane::cli
