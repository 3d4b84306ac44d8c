// The remote side's hooks around a transfer command's copy: SyncUpload after
// a successful upload (the product's post-upload step: LumetraSyncUpload for
// `lumetra` tokens) and PreDownload before a download. They sit above both
// the Remote handle and the sync, so that remote.h knows nothing of the
// products that use it.
//
// Thread-safety: run on the command's thread.
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "remote/remote.h"

namespace corvane::remote {

/// The hook after a successful upload: LumetraSyncUpload for `lumetra`
/// tokens, nothing otherwise.
Error SyncUpload(const Context& ctx, Remote& remote, std::string_view key);

/// The hook before a download; does nothing.
Error PreDownload(const Context& ctx, Remote& remote);

}  // namespace corvane::remote
