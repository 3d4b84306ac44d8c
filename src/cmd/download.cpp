// `download [dir] [name]`: fetches the object or tree the access token names
// into a local directory.
#include "cmd/commands.h"
#include "cmd/copy_call.h"
#include "cmd/file_info.h"
#include "cmd/place.h"
#include "console/logger.h"
#include "remote/remote.h"

namespace corvane::cmd {

cli::Command NewDownloadCommand() {
  cli::Command c;
  c.name = "download";
  c.action = DownloadCommandAction;
  return c;
}

namespace {

bool EndsWith(const std::string& s, char c) { return !s.empty() && s.back() == c; }

}  // namespace

Error DownloadCommandAction(const cli::HandlerContext& c) {
  auto remote = remote::NewRemote(c.ctx);
  if (!remote.ok()) return remote.error();
  const remote::TokenInfo& token = remote->GetToken();

  if (token.Type != "Download") {
    return Error::New("invalid token: this token cannot be used for download.");
  }

  auto place = ParsePlace(token.RemoteBase);
  if (!place.ok()) return place.error();
  if (!token.WorkDir.empty()) SetPath(&*place, SlashJoin(place->path, token.WorkDir));
  // Whether the source is a whole tree is decided on the argument as given,
  // before the join drops its trailing "/".
  bool tree = false;
  const std::string name = c.Arg(1);
  if (!name.empty()) {
    tree = EndsWith(name, '/');
    SetPath(&*place, SlashJoin(place->path, name));
  } else if (!token.RemotePath.empty()) {
    tree = EndsWith(token.RemotePath, '/');
    SetPath(&*place, SlashJoin(place->path, token.RemotePath));
  } else {
    tree = !token.WorkDir.empty();
  }

  std::string destination = c.Arg(0);
  if (destination.empty()) destination = ".";
  FileInfo dest = getStatInfo(destination);
  if (dest.Error || !dest.IsDir) return Error::New("invalid destination dir");

  std::string source = PlaceText(*place);
  if (tree) {
    if (!EndsWith(source, '/')) source += "/";
    if (!EndsWith(source, '*')) source += "*";
  }

  Logger* log = remote->logger();
  if (token.Debug) {
    log->Logf("Downloading %s to %s", source, destination);
  } else {
    log->Logf("Downloading %s", source);
  }
  return RunCopy(c.ctx, source, destination);
}

}  // namespace corvane::cmd
