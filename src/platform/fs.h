// Host file-system primitives: status, directory listing, files read and
// written at byte offsets, exclusive creation, rename, delete, directory
// creation and pattern expansion. One implementation file per host
// (fs_posix.cpp). Everything above platform/ reaches the file system here.
//
// Failures carry the system's own wording in the form "<op> <path>: <reason>"
// (for example "stat /a/b: no such file or directory"), with a SysError
// detail holding the raw error number, and ErrNotExist()/ErrExist() attached
// as cause where they apply, so callers test the kind with Error::Is.
//
// Thread-safety: free functions are safe from any thread. A File may be used
// from several threads at once for ReadAt, WriteAt and Stat (they carry their
// own offsets); Read, Seek and Close need the caller's exclusive use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvane::platform {

/// The kind of a file-system object.
enum class FileType { kRegular, kDirectory, kSymlink, kOther };

struct FileStat {
  FileType type = FileType::kOther;
  int64_t size = 0;
  std::chrono::system_clock::time_point mod_time;
  // Identity of the object, to recognise one directory reached twice.
  uint64_t device = 0;
  uint64_t inode = 0;
};

/// The raw error number behind a failure.
struct SysError : ErrorDetail {
  explicit SysError(int c) : code(c) {}
  int code;
};

/// Attached to every failure whose cause is a missing file or directory.
const Error& ErrNotExist();
/// Attached to every failure whose cause is a name that is already taken.
const Error& ErrExist();

/// Status of `path`, symbolic links followed.
Result<FileStat> Stat(const std::string& path);
/// Status of `path` itself: a symbolic link is reported as kSymlink.
Result<FileStat> Lstat(const std::string& path);

struct DirEntry {
  std::string name;
  // The entry itself is a directory; a link to a directory is not.
  bool is_dir = false;
};

/// Every entry of the directory except "." and "..", read in full and sorted
/// by name in byte order.
Result<std::vector<DirEntry>> ReadDir(const std::string& path);

/// An open file. Move-only; closes on destruction (ignoring errors: call
/// Close to see them).
class File {
 public:
  enum class Whence { kSet, kCurrent, kEnd };

  File() = default;
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return fd_ >= 0; }
  /// The path the file was opened under.
  const std::string& path() const { return path_; }

  /// Reads up to `n` bytes at `offset` without moving the file position.
  /// Fills `buf` completely unless the end of the file comes first; returns
  /// the count (0 at or past the end).
  Result<size_t> ReadAt(int64_t offset, char* buf, size_t n) const;
  /// Writes all of `data` at `offset` without moving the file position.
  Error WriteAt(int64_t offset, std::string_view data) const;
  /// Asks the file system to set aside room for `size` bytes without
  /// changing the file's size, so that writes at offsets below it need not
  /// allocate space one page at a time. Only a hint: where the file system
  /// cannot, nothing happens, and running out of space is still reported by
  /// the writes themselves.
  void Reserve(int64_t size) const;
  /// Cuts the file (and any room reserved beyond it) to `size` bytes.
  Error Truncate(int64_t size) const;
  /// Reads up to `n` bytes from the current position (0 at the end).
  Result<size_t> Read(char* buf, size_t n);
  /// Moves the position; returns the new offset from the start.
  Result<int64_t> Seek(int64_t offset, Whence whence);
  Result<FileStat> Stat() const;
  /// Sets the permission bits.
  Error Chmod(uint32_t mode) const;
  /// Closes the file; later calls are no-ops returning ok.
  Error Close();

 private:
  int fd_ = -1;
  std::string path_;
};

/// Opens an existing file for reading only.
Result<File> OpenForReading(const std::string& path);
/// Creates `path` for reading and writing; fails (with ErrExist attached)
/// when the name is taken. `mode` is filtered by the process umask.
Result<File> CreateExclusive(const std::string& path, uint32_t mode);
/// Renames `from` to `to`, replacing a file already named `to`.
Error Rename(const std::string& from, const std::string& to);
/// Deletes the file (or empty directory) `path`.
Error Remove(const std::string& path);
/// Creates `path` and every missing parent with `mode` (filtered by the
/// umask). Existing directories are fine; an element that exists and is
/// not a directory fails.
Error MkdirAll(const std::string& path, uint32_t mode);
/// The paths matching the shell pattern (`*`, `?` and `[...]` within one
/// path element), sorted in byte order; empty when nothing matches.
Result<std::vector<std::string>> Glob(const std::string& pattern);

}  // namespace corvane::platform
