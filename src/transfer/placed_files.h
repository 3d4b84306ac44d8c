// The files a copy has put at their final paths. A file system may take two
// names for one file: NTFS, FAT and exFAT ignore letter case, so the keys
// Report.txt and report.txt name a single file there, and the second
// object's final rename would replace the first object's file without a
// word. The copy renames through this registry, which refuses to replace a
// file that the same copy put in place; a file that was there before the
// copy is still replaced.
//
// A file is recognised by its identity (volume and file index on Windows,
// device and inode elsewhere), whatever name reached it. Some file systems
// give every name a number of its own (FUSE mounts without inode numbers of
// their own, such as exfat-fuse): there a name that may differ from one
// this run put in the same directory in letter case alone, and that the
// directory does not list as it is, names that file. (There the exact name
// of a file this run put in place, reached again, is not told from a file
// from before the run.)
//
// Memory: what is kept per file is two 64-bit hashes (identity; directory
// and name without letter case) in one flat table, 21 to 43 bytes a file;
// two different files or names share a hash with odds of about one in 2^64
// per pair.
//
// Thread-safety: every member may be called from any thread. Place runs its
// check, the rename and the record under one lock, so that of two transfers
// of one copy whose names meet, exactly one puts its file in place.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/fs.h"

namespace corvane::transfer {

/// Attached to a rename that PlacedFiles refused.
const Error& ErrNameTakenThisRun();

class PlacedFiles {
 public:
  /// Renames `temp` to `final_name`, both inside `dir` (platform::RenameIn,
  /// one attempt; messages show them as `temp_path` and `final_path`), and
  /// records the file now there. When `final_name` names a file recorded
  /// earlier, nothing is renamed and the result reads "another object of
  /// this run already has that name on this file system", with
  /// ErrNameTakenThisRun() attached.
  Error Place(const platform::Dir& dir, const std::string& temp, const std::string& final_name,
              const std::string& temp_path, const std::string& final_path);

 private:
  bool Taken(const platform::Dir& dir, const std::string& name, const std::string& path) const;
  void Record(const platform::Dir& dir, const std::string& name, const std::string& path);

  // Open addressing over 64-bit hashes; 0 marks a free slot.
  bool Has(uint64_t h) const;
  void Add(uint64_t h);

  mutable std::mutex mu_;
  std::vector<uint64_t> slots_;
  size_t used_ = 0;
};

}  // namespace corvane::transfer
