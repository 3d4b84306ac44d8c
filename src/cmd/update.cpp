#include "cmd/commands.h"

namespace corvane::cmd {

cli::Command NewUpdateCommand() {
  cli::Command c;
  c.name = "update";
  c.flags = {
      {"channel", cli::FlagKind::kString, "stable", "stable,unstable"},
      {"check", cli::FlagKind::kBool, "false", ""},
      {"debug", cli::FlagKind::kBool, "false", ""},
  };
  c.action = UpdateCommandAction;
  return c;
}

Error UpdateCommandAction(const cli::HandlerContext&) { return Error::New("not implemented"); }

}  // namespace corvane::cmd
