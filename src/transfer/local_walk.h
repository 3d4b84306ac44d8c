// What the local walk asks of the file system, as a seam: the host's own
// (HostWalkFileSystem) for every copy, a fake in the tests that need file
// systems this host does not have (shares that give every file the same
// identity, or none).
//
// Thread-safety: the host's is stateless and may be shared; a fake is the
// test's own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "platform/fs.h"
#include "transfer/local_fs.h"
#include "transfer/object_entry.h"
#include "transfer/object_url.h"

namespace corvane::transfer {

struct WalkFileSystem {
  /// platform::Stat: status, links followed, identity where there is one.
  std::function<Result<platform::FileStat>(const std::string& path)> stat;
  /// platform::ReadDir.
  std::function<Result<std::vector<platform::DirEntry>>(const std::string& path)> read_dir;
  /// platform::RealPath.
  std::function<Result<std::string>(const std::string& path)> real_path;
};

/// The host's file system.
const WalkFileSystem& HostWalkFileSystem();

/// WalkLocal (local_fs.h) over `fs`.
WalkEnd WalkLocal(const Context& ctx, const ObjectUrl& dir, const ObjectUrl& source,
                  Channel<ObjectEntry>& out, const WalkFileSystem& fs);

}  // namespace corvane::transfer
