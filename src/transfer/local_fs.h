// The copy's side of the local file system: status of a local path, the
// walk of a directory source, the expansion of a wildcard source, files
// opened for upload, the temporary files that downloads write into, and the
// directories that downloads need.
//
// Paths are local ObjectUrl paths (separators written as `/`) or plain path
// strings in the same form.
//
// Thread-safety: every function may be called from any thread; the walk and
// the expansion each run on the producer thread that calls them. Several
// threads may create download files for the same final path at once: each
// creation is exclusive, so no two share a file.
#pragma once

#include <memory>
#include <string>

#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "platform/fs.h"
#include "transfer/entry_stream.h"
#include "transfer/object_entry.h"
#include "transfer/object_url.h"
#include "transfer/placed_files.h"

namespace corvane::transfer {

/// The item type for a file-system object type.
ObjectType ToObjectType(platform::FileType t);

/// Status of a local path, links followed: type, size and modification
/// time. A missing path fails with "given object <text form> not found"
/// (ErrObjectNotFound() attached); any other failure gives the system's
/// message.
Result<ObjectEntry> LocalStatus(const ObjectUrl& url);

/// How a walk ended.
enum class WalkEnd { kDone, kFailed, kStopped };

/// Walks the directory `dir` depth first, in pre-order, each directory's
/// entries sorted by name in byte order, links followed. Every entry that is
/// not itself a directory is sent to `out` with its status and its relative
/// name against `source`; a link to a directory is sent (as a directory
/// item) and then walked through the link's own path, unless that directory
/// is already on the path being walked (a link cycle). Nothing is filtered
/// out. The first failure is sent once as an error entry and ends the walk.
/// Stops sending as soon as `ctx` is cancelled.
WalkEnd WalkLocal(const Context& ctx, const ObjectUrl& dir, const ObjectUrl& source,
                  Channel<ObjectEntry>& out);

/// Expands the wildcard `source` with the host's pattern expansion (sorted;
/// `*` and `?` stay within one element). Each matching file is sent with its
/// status and relative name; each matching directory is walked (a failed
/// walk is reported and the expansion goes on). No match sends the error
/// "no match found for <quoted text form>"; a failed status is sent as an
/// error and ends the expansion.
void ExpandLocal(const Context& ctx, const ObjectUrl& source, Channel<ObjectEntry>& out);

/// WalkLocal(source, source) on a producer thread of its own.
std::unique_ptr<EntryStream> StartLocalWalk(const Context& ctx, const ObjectUrl& source);
/// ExpandLocal on a producer thread of its own.
std::unique_ptr<EntryStream> StartLocalExpand(const Context& ctx, const ObjectUrl& source);

/// Opens a local file for reading only.
Result<platform::File> OpenLocalFile(const std::string& path);

/// Creates the temporary file a download writes into: beside `final_path`,
/// named its base name followed by a random decimal number below 2^32 (the
/// number replaces the last `*` when the base name has one), created
/// exclusively, open for reading and writing, permissions 0644. A taken
/// name draws a new number, up to 10000 attempts. When that name would be
/// longer than the file system takes (platform::kMaxNameUnits, counted as
/// the host counts), the base
/// name is cut (at a character boundary) to leave room for the number; the
/// final rename still gives the full name.
///
/// `final_path` must lie inside the directory `within` (the download's
/// destination) and must not be that directory itself, judged lexically
/// after cleaning: otherwise nothing is created and the error says so
/// (ErrNameLeavesDirectory() attached). So no temporary file is ever made
/// outside the destination, whatever name reached this point.
Result<platform::File> CreateDownloadFile(const std::string& final_path,
                                          const std::string& within);

/// Closes the finished temporary file and renames it to `final_path`,
/// replacing a file of that name, through `placed` when given: a name under
/// which this copy has already put a file (another object's, reached with
/// other letter case on a file system that ignores it) is refused, the
/// temporary file deleted and PlacedFiles' error returned. On Windows the
/// rename waits a few seconds for another program that holds either file
/// (platform::RenameWhenReleased). On any other failure the temporary file
/// stays.
Error FinishDownloadFile(platform::File file, const std::string& final_path,
                         PlacedFiles* placed = nullptr);

/// Closes the temporary file of a failed download and deletes it. The
/// result is the deletion's failure, if any (worth a debug line only).
Error DiscardDownloadFile(platform::File file);

/// Creates every missing directory on `path`, parents first, with
/// permissions 0777 (the process umask applies). Existing directories are
/// fine; an element that is a file fails with the system's message.
Error MakeDirectories(const std::string& path);

}  // namespace corvane::transfer
