// The few file-system operations the executable replacement needs, behind an
// interface so that tests can make any one of them fail. The host's own
// (file_ops.cpp) rests on platform/fs and serves every host.
//
// Error texts follow the platform's usual form: the operation's name, a space,
// the path (for a rename the old path, a space and the new path), ": " and
// the system's reason, e.g. "open /opt/x/.tool.new: permission denied".
//
// Thread-safety: the host implementation holds no state and may be used from
// any thread; fakes decide for themselves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvane::update {

class FileOps {
 public:
  virtual ~FileOps() = default;

  /// Creates `path` (or cuts an existing file to zero length) for writing,
  /// sets its permission bits to exactly `mode` (whatever the process's
  /// umask), writes all of `data`, flushes it to stable storage and closes
  /// the file. On failure the partly written file stays behind.
  virtual Error WriteFile(const std::string& path, std::string_view data, unsigned mode) = 0;

  /// Deletes the file at `path`. A path that does not exist is not an error.
  /// A directory is never deleted: it fails with "remove <path>: is a
  /// directory" and ErrIsDirectory() attached.
  virtual Error Remove(const std::string& path) = 0;

  /// Renames `from` to `to`, replacing a file already at `to`. The host's
  /// waits a few seconds for another program that holds either file
  /// (platform::RenameWhenReleased: Windows only), then fails with "the file
  /// is in use by another program".
  virtual Error Rename(const std::string& from, const std::string& to) = 0;

  /// Hides the file where the OS has such an attribute (Windows); on POSIX
  /// the leading dot of the side files already hides them.
  virtual Error SetHidden(const std::string& path) = 0;

  /// The names of the entries of the directory `dir` ("." and ".." left
  /// out), sorted.
  virtual Result<std::vector<std::string>> List(const std::string& dir) = 0;
};

/// Attached to the failure of FileOps::Remove on a directory.
const Error& ErrIsDirectory();

/// The host's file system. The returned object lives for the whole process.
FileOps& HostFileOps();

}  // namespace corvane::update
