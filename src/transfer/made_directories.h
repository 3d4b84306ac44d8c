// The directories a copy's downloads reach below their destination, and
// what each found at every place on the way. A download writes its file
// through directories held open (platform::Dir), reached from the
// destination one element at a time without following links, so that a
// directory that another program swaps for a link (or a junction) during
// the run cannot send later objects elsewhere:
//
//   - a directory this run made, or found as a directory, is recorded; a
//     link found at that place later fails the object ("a link now stands
//     where this download found a directory");
//   - a link found at a place the run had not looked at before is taken for
//     the user's own, there before the run, and followed as always; the
//     directory it led to is recorded (its identity, where the file system
//     gives one), and the same link leading elsewhere later fails the
//     object.
//
// A place is named by the elements' own names as their directories list
// them (on Windows the long names, in the letter case kept there), so that
// "Sub" and "sub" are one place where the file system takes them for one.
// Two places share a record with odds of about one in 2^64 per pair.
//
// A directory removed by someone else during the run is made again by the
// next object that needs it; one replaced by another directory is used as
// it is now (it is inside the destination either way).
//
// Memory: 24 bytes or so per place reached (a hash and what was found),
// kept for the whole copy; the destination's own path once.
//
// Thread-safety: every member may be called from any thread. The system
// calls run outside the lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "platform/fs.h"

namespace corvane::transfer {

/// Attached when a download meets a link where the run found a directory,
/// or a followed link that leads elsewhere than it did.
const Error& ErrLinkSwapped();

class MadeDirectories {
 public:
  static constexpr size_t kMaxKept = 4096;

  /// Makes `path` and its parents (transfer::MakeDirectories) unless this
  /// set already holds it; remembers it once made or found. For the
  /// destination itself, which the user named.
  Error Make(const std::string& path);

  /// The directory `elements` (path elements, none of them "." or "..")
  /// below the destination `root`, open, reached as the comment above
  /// says; with `make`, missing directories on the way are created with
  /// permissions 0777 (the process umask applies). The destination is
  /// opened at the first call for it and held for the copy. Messages name
  /// the places as `root` and the elements joined by "/".
  Result<std::shared_ptr<const platform::Dir>> Reach(const std::string& root,
                                                     const std::vector<std::string>& elements,
                                                     bool make);

 private:
  struct Found {
    bool link = false;
    uint64_t identity = 0;  // a followed link's directory; 0: not known
  };

  Result<std::shared_ptr<const platform::Dir>> Root(const std::string& root);
  // Records what a place holds now, or says why the run may not go on
  // through it.
  Error Check(uint64_t place, const platform::Dir& dir, bool link, const std::string& shown);
  void RecordDirectory(uint64_t place);

  std::mutex mu_;
  std::unordered_set<std::string> known_;
  std::map<std::string, std::shared_ptr<const platform::Dir>> roots_;
  std::unordered_map<uint64_t, Found> places_;
};

}  // namespace corvane::transfer
