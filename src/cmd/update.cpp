// `update`: the self-update command. The release check and install live in
// the update module; this handler turns the flags and the build's settings
// into an update::Update and runs it.
//
// Thread-safety: runs on the main thread.
#include "base/build_info.h"
#include "cmd/commands.h"
#include "update/release_paths.h"
#include "update/update.h"

namespace corvane::cmd {

namespace {

// The release server's root and key come from the run's metadata when the
// entry point put them there, else from the build settings.
std::string Setting(const Context& ctx, const std::string& key, const char* build_value) {
  const auto& md = ctx.metadata();
  auto it = md.find(key);
  if (it != md.end()) return it->second;
  return build_value;
}

}  // namespace

cli::Command NewUpdateCommand() {
  cli::Command c;
  c.name = "update";
  c.flags = {
      {"channel", cli::FlagKind::kString, "stable", "stable,unstable", {}},
      {"check", cli::FlagKind::kBool, "false", "", {}},
      {"debug", cli::FlagKind::kBool, "false", "", {}},
  };
  c.action = UpdateCommandAction;
  return c;
}

Error UpdateCommandAction(const cli::HandlerContext& c) {
  update::Update u;
  u.channel = c.String("channel");
  u.check = c.Bool("check");
  u.debug = c.Bool("debug");
  u.release_root =
      update::ResolveReleaseRoot(Setting(c.ctx, "release_url", build::kReleaseUrl));
  u.release_pubkey = Setting(c.ctx, "release_pubkey", build::kReleasePubkey);
  u.deps = update::HostDeps();
  return u.Run(c.ctx, c.ctx.Metadata("version"));
}

}  // namespace corvane::cmd
