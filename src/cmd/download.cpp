#include "cmd/commands.h"

namespace corvane::cmd {

cli::Command NewDownloadCommand() {
  cli::Command c;
  c.name = "download";
  c.action = DownloadCommandAction;
  return c;
}

Error DownloadCommandAction(const cli::HandlerContext&) { return Error::New("not implemented"); }

}  // namespace corvane::cmd
