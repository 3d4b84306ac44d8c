// The temporary download files of the transfers in flight. A copy that must
// end the process at once (the system's limit of open files) deletes them
// first, so that it leaves no stray files behind.
//
// Thread-safety: every member may be called from any thread. Creation and
// DeleteAll are serialised, so that no file is created after DeleteAll that
// it did not see.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "base/error.h"
#include "platform/fs.h"

namespace corvane::transfer {

class InFlightFiles {
 public:
  /// Runs `create` and records the path of the file it made. After
  /// DeleteAll, creates nothing and fails with "the copy is ending".
  Result<platform::File> Create(const std::function<Result<platform::File>()>& create);
  /// Forgets `path` (renamed into place or deleted by its transfer).
  void Forget(const std::string& path);
  /// Deletes every recorded file, ignoring failures; no file is created
  /// afterwards.
  void DeleteAll();

 private:
  std::mutex mu_;
  std::multiset<std::string> paths_;
  bool closed_ = false;
};

}  // namespace corvane::transfer
