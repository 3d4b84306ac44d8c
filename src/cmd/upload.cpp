#include "cmd/commands.h"

namespace corvane::cmd {

cli::Command NewUploadCommand() {
  cli::Command c;
  c.name = "upload";
  c.usage = "upload <file/dir>";
  c.action = UploadCommandAction;
  return c;
}

Error UploadCommandAction(const cli::HandlerContext&) { return Error::New("not implemented"); }

}  // namespace corvane::cmd
