#include "cmd/copy_call.h"

namespace corvane::cmd {

Error RunCopy(const Context&, const std::string&, const std::string&) {
  return Error::New("not implemented");
}

}  // namespace corvane::cmd
