// The directories a copy's downloads have made or found in place. A tree
// of many small objects puts hundreds of files in each directory, and
// asking the file system again for every file costs as much as writing a
// small file's bytes.
//
// A directory removed by someone else during the run is not made again:
// the files that follow fail to be created there, each with its own copy
// error line, as they would if it were removed between the check and the
// creation.
//
// Memory: at most kMaxKept paths; when full the set starts again empty.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>

#include "base/error.h"

namespace corvane::transfer {

class MadeDirectories {
 public:
  static constexpr size_t kMaxKept = 4096;

  /// Makes `path` and its parents (transfer::MakeDirectories) unless this
  /// set already holds it; remembers it once made or found.
  Error Make(const std::string& path);

 private:
  std::mutex mu_;
  std::unordered_set<std::string> known_;
};

}  // namespace corvane::transfer
