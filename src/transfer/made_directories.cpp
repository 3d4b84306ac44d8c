// Thread-safety: see made_directories.h.
#include "transfer/made_directories.h"

#include "transfer/local_fs.h"

namespace corvane::transfer {

Error MadeDirectories::Make(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (known_.count(path) != 0) return Error();
  }
  // Made outside the lock: two workers making one directory at once is
  // fine (the second finds it), and a slow file system holds no one else.
  if (Error err = MakeDirectories(path)) return err;
  std::lock_guard<std::mutex> lock(mu_);
  if (known_.size() >= kMaxKept) known_.clear();
  known_.insert(path);
  return Error();
}

}  // namespace corvane::transfer
