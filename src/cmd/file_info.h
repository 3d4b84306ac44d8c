// The local path probe of the transfer commands.
//
// Thread-safety: pure function over the file system.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::cmd {

/// What getStatInfo reports of a local path.
struct FileInfo {
  std::string Name;
  int64_t Size = 0;
  bool IsDir = false;
  bool IsFile = false;  // a regular file
  bool Error = false;   // the probe failed; every other field is then empty

  /// True when the probe failed or the path is neither a directory nor a
  /// regular file.
  bool Invalid() const { return Error || (!IsDir && !IsFile); }
};

/// The status of `path` with symbolic links followed; never fails (a failed
/// probe gives a record with only `Error` set).
FileInfo getStatInfo(const std::string& path);

}  // namespace corvane::cmd
