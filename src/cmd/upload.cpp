// `upload <file/dir> [name]`: sends a local file or tree to the place the
// access token names, then, for `lumetra` tokens, runs the post-upload sync.
#include "cmd/commands.h"
#include "cmd/copy_call.h"
#include "cmd/file_info.h"
#include "cmd/place.h"
#include "console/logger.h"
#include "remote/lumetra.h"
#include "remote/remote.h"
#include "transfer/path_rules.h"

namespace corvane::cmd {

cli::Command NewUploadCommand() {
  cli::Command c;
  c.name = "upload";
  c.usage = "upload <file/dir>";
  c.action = UploadCommandAction;
  return c;
}

Error UploadCommandAction(const cli::HandlerContext& c) {
  auto remote = remote::NewRemote(c.ctx);
  if (!remote.ok()) return remote.error();
  const remote::TokenInfo& token = remote->GetToken();

  if (!token.Type.empty() && token.Type != "Upload") {
    return Error::New("invalid token: this token cannot be used for upload.");
  }
  const std::string source = c.Arg(0);
  if (source.empty()) return Error::New("missing source path");
  if (getStatInfo(source).Invalid()) return Error::New("invalid source path");

  auto place = ParsePlace(token.RemoteBase);
  if (!place.ok()) return place.error();
  if (!token.WorkDir.empty()) SetPath(&*place, SlashJoin(place->path, token.WorkDir));
  const std::string name = c.Arg(1);
  if (!name.empty()) {
    SetPath(&*place, SlashJoin(place->path, name));
  } else if (!token.RemotePath.empty()) {
    SetPath(&*place, SlashJoin(place->path, token.RemotePath));
  }
  if (place->path.empty() || place->path.back() != '/') SetPath(&*place, place->path + "/");
  const std::string destination = PlaceText(*place);

  // The sync key names the uploaded item in the bucket: the place's path
  // joined with the last element of the source, cleaned as the copy cleans
  // it. A source that ends in ".." (as ".." itself) names its objects
  // straight under the place, as "." does: the key is the place's path then,
  // never its parent.
  const transfer::PathRules& rules = transfer::HostPathRules();
  std::string element = rules.Base(rules.Clean(source));
  if (element == "..") element = ".";
  std::string key = SlashJoin(place->path, rules.ToSlash(element));
  if (!key.empty() && key[0] == '/') key.erase(0, 1);

  Logger* log = remote->logger();
  if (token.Debug) {
    log->Logf("Uploading %s to %s", source, destination);
  } else {
    log->Logf("Uploading %s", source);
  }
  if (Error err = RunCopy(c.ctx, source, destination); !err.ok()) return err;

  if (token.Product == "lumetra") return remote::LumetraSyncUpload(c.ctx, *remote, key);
  return Error();
}

}  // namespace corvane::cmd
