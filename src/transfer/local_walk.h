// The walk of a local directory source and the expansion of a local
// wildcard source, each a batch of items at a time (a copy reads the next
// batch on a pool thread once it has room for it), and what the walk asks
// of the file system, as a seam: the host's own (HostWalkFileSystem) for
// every copy, a fake in the tests that need file systems this host does not
// have (shares that give every file the same identity, or none).
//
// Owner: the copy whose source it expands, which hands it from one pool job
// to the next.
// Thread-safety: the host's file system is stateless and may be shared; a
// fake is the test's own. A LocalWalk or LocalExpansion is used by one
// thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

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

/// What a copy reads its local entries from, a batch at a time.
class LocalSource {
 public:
  virtual ~LocalSource() = default;
  /// Appends up to `max` more items to `*out`; true once nothing more comes
  /// (the last items may come with it).
  virtual bool Next(std::vector<ObjectEntry>* out, size_t max) = 0;
};

/// Walks the directory `dir` depth first, in pre-order, each directory's
/// entries sorted by name in byte order, links followed. Every entry that is
/// not itself a directory is an item with its status and its relative name
/// against `source`; a link to a directory is an item (a directory item)
/// and is then walked through the link's own path, unless that directory is
/// already on the path being walked (a link cycle). Nothing is filtered out.
/// The first failure is one error item and ends the walk. Nothing more
/// comes once `ctx` is cancelled.
class LocalWalk final : public LocalSource {
 public:
  LocalWalk(const Context& ctx, const ObjectUrl& dir, const ObjectUrl& source,
            const WalkFileSystem& fs = HostWalkFileSystem());
  ~LocalWalk() override;
  bool Next(std::vector<ObjectEntry>* out, size_t max) override;
  /// How the walk ended, once Next has said it has.
  WalkEnd end() const { return end_; }

 private:
  struct State;
  bool Fail(Error err, std::vector<ObjectEntry>* out);

  Context ctx_;
  ObjectUrl dir_;
  ObjectUrl source_;
  const WalkFileSystem* fs_;
  std::unique_ptr<State> st_;
  bool done_ = false;
  WalkEnd end_ = WalkEnd::kDone;
};

/// Expands the wildcard `source` with the host's pattern expansion (sorted;
/// `*` and `?` stay within one element). Each matching file is an item with
/// its status and relative name; each matching directory is walked (a
/// failed walk is reported and the expansion goes on). No match is the
/// error "no match found for <quoted text form>"; a failed status is an
/// error item and ends the expansion.
class LocalExpansion final : public LocalSource {
 public:
  LocalExpansion(const Context& ctx, const ObjectUrl& source);
  ~LocalExpansion() override;
  bool Next(std::vector<ObjectEntry>* out, size_t max) override;

 private:
  bool End(ObjectEntry last, std::vector<ObjectEntry>* out);

  Context ctx_;
  ObjectUrl source_;
  bool globbed_ = false;
  bool done_ = false;
  std::vector<std::string> matches_;
  size_t next_ = 0;
  std::unique_ptr<LocalWalk> walk_;  // of the matched directory being walked
};

}  // namespace corvane::transfer
