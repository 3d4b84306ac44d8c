// Thread-safety: see transfer_hooks.h.
#include "remote/transfer_hooks.h"

#include "remote/lumetra.h"

namespace corvane::remote {

Error SyncUpload(const Context& ctx, Remote& remote, std::string_view key) {
  if (remote.GetToken().Product != "lumetra") return Error();
  return LumetraSyncUpload(ctx, remote, key);
}

Error PreDownload(const Context&, Remote&) { return Error(); }

}  // namespace corvane::remote
