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
// from before the run.) Whether a directory is on such a file system is
// looked at once per directory, with the first name put there that has a
// letter: the name in the other letter case is looked up, and when it finds
// a file of another number that the directory does not list under that
// name, names count there; until then they count everywhere.
//
// Most renames find nothing at the final name: they go first as a rename
// that replaces nothing (platform::RenameInIfFree), without the lock where
// the rename keeps a file's identity (recorded just before, so that a
// transfer racing for the same name finds it), and only a name that
// something has is looked at and decided as above, under the lock.
//
// Memory: what is kept per file is one 64-bit hash of its identity (and of
// its directory and name without letter case where names count), in sorted
// arrays: 8 bytes a file, 8 MiB for a million files, plus a few bytes per
// directory. Two different files or names share a hash with odds of about
// one in 2^64 per pair.
//
// Thread-safety: every member may be called from any thread. Of two
// transfers of one copy whose names meet, exactly one puts its file in
// place: a rename that replaces nothing cannot replace the other's file,
// and the check, the rename that replaces and the record run under one
// lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "platform/fs.h"

namespace corvane::transfer {

/// Attached to a rename that PlacedFiles refused.
const Error& ErrNameTakenThisRun();

class PlacedFiles {
 public:
  /// Renames `temp` to `final_name`, both inside `dir` (messages show them
  /// as `temp_path` and `final_path`), and records the file now there:
  /// `temp_status` is the temporary file's own status taken just before
  /// (its identity, which a rename keeps on POSIX), or null to read it
  /// after the rename. When `final_name` names a file recorded earlier,
  /// nothing is renamed and the result reads "another object of this run
  /// already has that name on this file system", with
  /// ErrNameTakenThisRun() attached. One attempt; the failures are
  /// platform::RenameIn's.
  Error Place(const platform::Dir& dir, const std::string& temp, const std::string& final_name,
              const std::string& temp_path, const std::string& final_path,
              const platform::FileStat* temp_status = nullptr);

  /// Files recorded (for tests).
  size_t size() const;

 private:
  // 64-bit hashes, kept sorted, with a few newest ones beside them until
  // they are merged in; no slot is ever empty, so memory is what is held.
  class HashSet {
   public:
    bool Has(uint64_t h) const;
    void Add(uint64_t h);
    // Takes back one Add of `h` (rare: a rename that failed after its
    // identity was recorded); a pass over the sorted ones.
    void Remove(uint64_t h);
    size_t size() const { return sorted_.size() + recent_.size(); }

   private:
    void Merge();
    std::vector<uint64_t> sorted_;
    std::vector<uint64_t> recent_;
  };

  // What a directory's file system does with names (looked at once).
  enum class Names : uint8_t { kUnknown, kIgnored, kCount };

  // Whether the file `st` that `name` finds is one this run put there.
  bool Taken(const platform::Dir& dir, const std::string& name, const std::string& path,
             const platform::FileStat& st);
  // Records the file now at `name`: its identity (0: read it now), unless
  // `recorded` before the rename, and its name where names count (the
  // directory looked at once for that).
  void Record(const platform::Dir& dir, const std::string& name, const std::string& path,
              uint64_t identity, bool recorded);
  Names& NamesIn(const std::string& dir_path);
  void LookAtNames(const platform::Dir& dir, const std::string& name, const std::string& path,
                   uint64_t identity, Names* names);

  mutable std::mutex mu_;
  HashSet identities_;
  HashSet names_;
  std::unordered_map<uint64_t, Names> directories_;  // by the directory's path hash
};

}  // namespace corvane::transfer
