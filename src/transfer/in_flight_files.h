// The temporary download files of the transfers in flight. A copy that must
// end the process at once (the system's limit of open files) deletes them
// first, so that it leaves no stray files behind. Each is deleted by name
// inside the directory its transfer holds, as the transfer itself would.
//
// Thread-safety: every member may be called from any thread. Creations run
// side by side (a shared hold of one lock), and DeleteAll waits for those
// under way (the exclusive hold), so that no file is created after
// DeleteAll that it did not see; the record itself sits behind a second,
// short lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/error.h"
#include "platform/fs.h"
#include "transfer/local_fs.h"

namespace corvane::transfer {

class InFlightFiles {
 public:
  /// Runs `create` and records the file it made. After DeleteAll, creates
  /// nothing and fails with "the copy is ending".
  Result<DownloadFile> Create(const std::function<Result<DownloadFile>()>& create);
  /// Forgets the file whose path() is `path` (renamed into place or
  /// deleted by its transfer).
  void Forget(const std::string& path);
  /// Deletes every recorded file, ignoring failures; no file is created
  /// afterwards.
  void DeleteAll();

 private:
  struct Where {
    std::shared_ptr<const platform::Dir> dir;
    std::string name;
  };

  std::shared_mutex creating_;  // shared while a file is created, exclusive for DeleteAll
  std::mutex mu_;
  std::multimap<std::string, Where> files_;  // guarded by mu_
  bool closed_ = false;                      // guarded by creating_ (written exclusively)
};

}  // namespace corvane::transfer
