// The copy's side of the local file system: status of a local path, files
// opened for upload, the temporary files that downloads write into, and the
// directories that downloads need (the walk of a directory source and the
// expansion of a wildcard one are local_walk.h's).
//
// Paths are local ObjectUrl paths (separators written as `/`) or plain path
// strings in the same form.
//
// Thread-safety: every function may be called from any thread. Several
// threads may create download files for the same final path at once: each
// creation is exclusive, so no two share a file.
//
// Below a download's destination, files are made, renamed and deleted
// inside directories held open (platform::Dir), never by a path that a
// link put on the way during the run could turn elsewhere.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/fs.h"
#include "transfer/object_entry.h"
#include "transfer/object_url.h"
#include "transfer/placed_files.h"

namespace corvane::transfer {

// Reaches a download's directories below its destination (made_directories.h,
// which builds on the functions here).
class MadeDirectories;

/// The item type for a file-system object type.
ObjectType ToObjectType(platform::FileType t);

/// Status of a local path, links followed: type, size and modification
/// time. A missing path fails with "given object <text form> not found"
/// (ErrObjectNotFound() attached); any other failure gives the system's
/// message.
Result<ObjectEntry> LocalStatus(const ObjectUrl& url);

/// How a walk ended (local_walk.h).
enum class WalkEnd { kDone, kFailed, kStopped };

/// Opens a local file for reading only.
Result<platform::File> OpenLocalFile(const std::string& path);

/// A download's temporary file, open inside the directory that will hold
/// the object, and what its final rename needs.
struct DownloadFile {
  /// The temporary file; its path() is the one messages show.
  platform::File file;
  /// The directory holding it, reached below the destination without new
  /// links (MadeDirectories::Reach).
  std::shared_ptr<const platform::Dir> dir;
  /// The temporary file's name in `dir`.
  std::string name;
  /// The object's own name in `dir`, and its path as messages show it.
  std::string final_name;
  std::string final_path;
  /// The file's status as CutToSize read it last (its identity, for
  /// PlacedFiles), when it did.
  std::optional<platform::FileStat> status;

  const std::string& path() const { return file.path(); }
};

/// The path elements of `final_path` below the directory `within` (the
/// download's destination), the last one the file's own name, judged
/// lexically after cleaning. A path that does not lie strictly inside
/// `within` (outside it, or that directory itself) fails, and the error
/// says so (ErrNameLeavesDirectory() attached), so no temporary file is
/// ever made outside the destination, whatever name reached this point.
Result<std::vector<std::string>> ElementsBelow(const std::string& final_path,
                                               const std::string& within);

/// Creates the temporary file a download writes into, inside `dir`, for
/// the object whose own name there is `final_name` and whose path messages
/// show as `final_path`: named `final_name` followed by a random decimal
/// number below 2^32 (the number replaces the last `*` when the name has
/// one), created exclusively (a link at that name is a taken name, never
/// followed), open for reading and writing, permissions 0644. A taken
/// name draws a new number, up to 10000 attempts. When that name would be
/// longer than the file system takes (platform::kMaxNameUnits, counted as
/// the host counts), the base name is cut (at a character boundary) to
/// leave room for the number; the final rename still gives the full name.
Result<DownloadFile> CreateDownloadFileIn(std::shared_ptr<const platform::Dir> dir,
                                          const std::string& final_name,
                                          const std::string& final_path);

/// CreateDownloadFileIn for `final_path` below `within` (ElementsBelow),
/// its directory reached through `dirs` (or a registry of its own when
/// null) without making any.
Result<DownloadFile> CreateDownloadFile(const std::string& final_path, const std::string& within,
                                        MadeDirectories* dirs = nullptr);

/// Closes the finished temporary file and renames it to its final name in
/// its directory, replacing a file of that name (a link there is replaced,
/// never followed), through `placed` when given: a name under which this
/// copy has already put a file (another object's, reached with other
/// letter case on a file system that ignores it) is refused with
/// PlacedFiles' error. On Windows the rename waits a few seconds for
/// another program that holds either file (platform::RenameInWhenReleased),
/// and refuses a target that is another file's short name or read-only.
/// Whatever fails, the temporary file is deleted: a failed object leaves
/// nothing behind.
Error FinishDownloadFile(DownloadFile file, PlacedFiles* placed = nullptr);

/// Cuts a downloaded file to the object's verified `size` and checks its
/// size: nothing written by a broken attempt past the object's end, and
/// nothing missing, may reach the final name. A file of the right size is
/// not cut (file systems do a truncation's whole work even to the size the
/// file has). A negative size is a download that verified none.
/// `*status` (when not null) gets the file's status as last read.
Error CutToSize(const platform::File& file, int64_t size,
                std::optional<platform::FileStat>* status = nullptr);

/// One attempt at what FinishDownloadFile does, for a caller that takes the
/// pauses for another program's hold itself: closes the file (the first
/// time), then renames it to its final name in its directory, through
/// `placed` when given. Deletes nothing on failure: the caller tries again
/// after a pause (platform::HeldByAnotherProgram, HeldFilePauses) or gives
/// up with DiscardDownloadFile.
Error PlaceDownloadFile(DownloadFile* file, PlacedFiles* placed);

/// Closes the temporary file of a failed download and deletes it. The
/// result is the deletion's failure, if any (worth a debug line only).
Error DiscardDownloadFile(DownloadFile file);

/// Creates every missing directory on `path`, parents first, with
/// permissions 0777 (the process umask applies). Existing directories are
/// fine; an element that is a file fails with the system's message.
Error MakeDirectories(const std::string& path);

}  // namespace corvane::transfer
