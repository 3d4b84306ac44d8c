// Host file-system primitives: status, directory listing, files read and
// written at byte offsets, whole-file reads, exclusive and truncating
// creation, flushing to stable storage, rename, delete, directory creation,
// pattern expansion, and directories held open, inside which names are
// made, renamed and removed without following links on the way. One
// implementation file per host (fs_posix.cpp).
// Everything above platform/ reaches the file system here.
//
// Failures carry the system's own wording in the form "<op> <path>: <reason>"
// (for example "stat /a/b: no such file or directory"), with a SysError
// detail holding the raw error number and the parts of the message, and
// ErrNotExist()/ErrExist() attached as cause where they apply, so callers
// test the kind with Error::Is.
//
// Thread-safety: free functions are safe from any thread. A File may be used
// from several threads at once for ReadAt, WriteAt and Stat (they carry their
// own offsets); Read, Seek and Close need the caller's exclusive use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace corvane::platform {

/// The longest name of one path element that the host's file systems take,
/// counted in the host's units (NameUnits): 255 bytes on POSIX file systems
/// (NAME_MAX), 255 UTF-16 units on Windows (NTFS, exFAT, FAT's long names).
inline constexpr size_t kMaxNameUnits = 255;

/// The length of the UTF-8 name `name` in the units the host's file systems
/// count: bytes on POSIX, UTF-16 code units on Windows (where a name of 255
/// characters may take 700 bytes of UTF-8).
size_t NameUnits(std::string_view name);

/// The kind of a file-system object.
enum class FileType { kRegular, kDirectory, kSymlink, kOther };

struct FileStat {
  FileType type = FileType::kOther;
  int64_t size = 0;
  std::chrono::system_clock::time_point mod_time;
  /// When the file's data or status last changed (st_ctim on POSIX,
  /// ChangeTime on Windows). Unlike the modification time, no program can
  /// set it back, so an upload compares it to tell a file that was written
  /// to meanwhile. The epoch where the system does not tell it.
  std::chrono::system_clock::time_point change_time;
  // Identity of the object, to recognise one directory reached twice.
  uint64_t device = 0;
  uint64_t inode = 0;
};

/// The failed system call behind an error: the raw error number (errno on
/// POSIX, the Windows error code there: meaningful on one host only) and the
/// message's parts, so that a caller who must not show the path (a secret
/// mistaken for one) can word the message itself.
struct SysError : ErrorDetail {
  SysError(int c, std::string o, std::string r)
      : code(c), op(std::move(o)), reason(std::move(r)) {}
  int code;
  std::string op;      // "open", "read", "stat" ...
  std::string reason;  // "no such file or directory"
};

/// Attached to every failure whose cause is a missing file or directory.
const Error& ErrNotExist();
/// Attached to every failure whose cause is a name that is already taken.
const Error& ErrExist();
/// Attached to every failure whose cause is the process's (or the
/// system's) limit of open files, here or in the network layer.
const Error& ErrTooManyOpenFiles();

/// True when `err` comes from a path under which no file can exist: nothing
/// has the name, an element along the path is not a directory, or the name
/// is longer than the file system allows. Wider than ErrNotExist, which marks
/// only the first.
bool NamesNoFile(const Error& err);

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

struct FileAccess;

/// An open file. Move-only; closes on destruction (ignoring errors: call
/// Close to see them). Made only by the opening functions below.
class File {
 public:
  enum class Whence { kSet, kCurrent, kEnd };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const { return handle_ != kClosed; }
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
  /// allocate space one page at a time. Only a hint: false when the file
  /// system could not set all of it aside, and then nothing stays reserved
  /// (what a failed attempt took is given back). Running out of space is
  /// still reported by the writes themselves. How much of the free space a
  /// reservation may take is the caller's decision (FreeSpace).
  bool Reserve(int64_t size) const;
  /// Bytes still free for this process on the file system that holds the
  /// file (what an unprivileged writer may still take).
  Result<int64_t> FreeSpace() const;
  /// Cuts the file (and any room reserved beyond it) to `size` bytes.
  Error Truncate(int64_t size) const;
  /// Reads up to `n` bytes from the current position (0 at the end).
  Result<size_t> Read(char* buf, size_t n);
  /// Moves the position; returns the new offset from the start.
  Result<int64_t> Seek(int64_t offset, Whence whence);
  Result<FileStat> Stat() const;
  /// Sets the permission bits.
  Error Chmod(uint32_t mode) const;
  /// Waits until the file's data and size are on stable storage, so that a
  /// crash after a later rename cannot leave the new name with lost bytes.
  Error Sync() const;
  /// Closes the file; later calls are no-ops returning ok.
  Error Close();

 private:
  friend struct FileAccess;  // the host implementation's way in

  // The host's own handle, kept as an integer so that this header needs no
  // system header: a file descriptor on POSIX; on Windows the address of a
  // record holding the HANDLE and the position of Read and Seek. -1 is no
  // file on both.
  static constexpr intptr_t kClosed = -1;
  File(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  intptr_t handle_ = kClosed;
  std::string path_;
};

/// Whether a file created with the permission bits `mode` gets exactly
/// them: the process's umask (read once, at the first call) takes none of
/// them away. Always true on Windows, which has no such bits (a new file
/// is never read-only).
bool CreatedWithMode(uint32_t mode);

/// Opens an existing file for reading only.
Result<File> OpenForReading(const std::string& path);
/// Creates `path` for reading and writing; fails (with ErrExist attached)
/// when the name is taken. `mode` is filtered by the process umask.
Result<File> CreateExclusive(const std::string& path, uint32_t mode);
/// Opens `path` for writing only: creates it with `mode` (filtered by the
/// umask) or, when it exists, cuts it to zero length and keeps its mode.
Result<File> OpenForWriting(const std::string& path, uint32_t mode);
/// The whole contents of the file at `path`. More than `max_bytes` fails
/// with "read <path>: file too large" rather than filling memory (a device
/// or a runaway file named by mistake). Every failure carries a SysError:
/// op "open" when the file could not be opened, "read" when it opened but
/// could not be read in full (a directory, say).
Result<std::string> ReadFile(const std::string& path, size_t max_bytes);
/// Renames `from` to `to`, replacing a file already named `to`.
Error Rename(const std::string& from, const std::string& to);
/// Renames `from` to `to` as Rename does, riding out other programs that
/// hold one of the two files for a while. On Windows a rename that fails
/// because another program has `from` or `to` open without letting it be
/// renamed or replaced (a virus scanner opens each new file for a moment,
/// an editor holds its document for longer) is tried again after pauses
/// of 50 ms doubling up to 800 ms, about 3 s in all. One still refused
/// then fails with "rename <from> <to>: the file is in use by another
/// program", followed by the program's name in parentheses where the
/// system can tell (ErrFileInUse() attached). Any other failure returns
/// at once. On POSIX, where open files never stop a rename: one attempt.
///
/// `attempt`, when given, is what each try runs in place of Rename(from,
/// to): the caller's own checks around the rename under the caller's lock,
/// which the pauses then never hold. Its failures are judged as Rename's.
Error RenameWhenReleased(const std::string& from, const std::string& to,
                         const std::function<Error()>& attempt = nullptr);
/// Attached to a rename that failed because another program kept a file
/// open (RenameWhenReleased).
const Error& ErrFileInUse();
/// Deletes the file (or empty directory) `path`.
Error Remove(const std::string& path);
/// Creates `path` and every missing parent with `mode` (filtered by the
/// umask). Existing directories are fine; an element that exists and is
/// not a directory fails.
Error MkdirAll(const std::string& path, uint32_t mode);
/// The paths matching the shell pattern (`*`, `?` and `[...]` within one
/// path element), sorted in byte order; empty when nothing matches.
Result<std::vector<std::string>> Glob(const std::string& pattern);

// ---- Directories held open ----------------------------------------------------
//
// A download writes below its destination through directories it holds
// open, one path element at a time, so that a name on the way that another
// program turns into a link (or, on Windows, a junction) after the download
// looked at it cannot send a file elsewhere. On POSIX a Dir is a descriptor
// and names are resolved relative to it (openat, mkdirat, renameat), so it
// stays the directory it was opened as whatever happens to its path. On
// Windows a Dir is a handle that shares reading and writing but not
// deletion: while it is open no program can rename or delete the
// directory (Windows keeps that rule; Wine does not), so the path it was
// opened under keeps leading to it, and the operations below go by that
// path.
//
// Every function that takes a name takes one path element (not empty, not
// "." or "..", no separator; anything else fails as an invalid name) and
// the path that messages show for it, `shown`, as the caller spells it.

struct DirAccess;

/// An open directory. Move-only; closes on destruction. Made only by
/// OpenDir and OpenSubdir.
class Dir {
 public:
  Dir() = default;
  ~Dir();
  Dir(Dir&& other) noexcept;
  Dir& operator=(Dir&& other) noexcept;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;

  bool is_open() const { return handle_ != kClosed; }
  /// The path that messages show for the directory.
  const std::string& path() const { return path_; }
  /// The directory's own name as its parent lists it: on Windows the long
  /// name in the letter case the file system keeps, even when the
  /// directory was reached by another spelling or its short name; on POSIX
  /// the name it was opened by. Empty for a directory from OpenDir.
  const std::string& name() const { return name_; }
  /// Status of the directory itself, its identity included.
  Result<FileStat> Stat() const;

 private:
  friend struct DirAccess;  // the host implementation's way in

  // A descriptor on POSIX; on Windows the address of a record holding the
  // HANDLE and the path the system is given. -1 is no directory on both.
  static constexpr intptr_t kClosed = -1;
  Dir(intptr_t handle, std::string path, std::string name)
      : handle_(handle), path_(std::move(path)), name_(std::move(name)) {}

  intptr_t handle_ = kClosed;
  std::string path_;
  std::string name_;
};

/// Attached when OpenSubdir, told not to follow links, finds one: a
/// symbolic link, or on Windows a junction (any reparse point that leads
/// elsewhere).
const Error& ErrIsLink();

/// Opens the directory at `path`, links on the way and at its end followed
/// (the place a user named).
Result<Dir> OpenDir(const std::string& path);
/// Opens the directory `name` inside `parent`. A link there fails with
/// ErrIsLink() attached, unless `follow_link`: then the directory it leads
/// to is opened (and on Windows its own path is what later operations go
/// by, so that the link itself may change without effect). A missing name
/// fails with ErrNotExist(), anything but a directory with "not a
/// directory".
Result<Dir> OpenSubdir(const Dir& parent, const std::string& name, const std::string& shown,
                       bool follow_link);
/// Creates the directory `name` inside `parent` with `mode` (filtered by
/// the umask). A taken name fails with ErrExist() attached, whatever holds
/// it.
Error MakeSubdir(const Dir& parent, const std::string& name, const std::string& shown,
                 uint32_t mode);
/// CreateExclusive for `name` inside `dir`; a link at the name is a taken
/// name, never followed. The File's path() is `shown`.
Result<File> CreateExclusiveIn(const Dir& dir, const std::string& name, const std::string& shown,
                               uint32_t mode);
/// Lstat of `name` inside `dir`.
Result<FileStat> LstatIn(const Dir& dir, const std::string& name, const std::string& shown);
/// ReadDir of the directory itself.
Result<std::vector<DirEntry>> ReadDirOf(const Dir& dir);
/// Renames `from` to `to`, both inside `dir`, replacing a file named `to`
/// (a link there is replaced, not followed). On Windows the rename first
/// reads what `to` finds (RefuseReplacement, platform/replace_target.h):
/// a short name of another file, or a read-only file, is not replaced.
Error RenameIn(const Dir& dir, const std::string& from, const std::string& to,
               const std::string& from_shown, const std::string& to_shown);
/// Renames `from` to `to`, both inside `dir`, only when nothing has the name
/// `to` (by any spelling the file system takes for it), in one step; true
/// when it did. False otherwise, and also for any failure or where the file
/// system cannot rename that way: then nothing changed, and RenameIn (with
/// its checks and its own failure) is the way on. Saves a look at `to`
/// before the rename in the usual case, a name that nothing has.
bool RenameInIfFree(const Dir& dir, const std::string& from, const std::string& to);
/// RenameIn as RenameWhenReleased does Rename: riding out another
/// program's hold on either file (Windows), with the caller's `attempt` in
/// place of RenameIn when given.
Error RenameInWhenReleased(const Dir& dir, const std::string& from, const std::string& to,
                           const std::string& from_shown, const std::string& to_shown,
                           const std::function<Error()>& attempt = nullptr);
/// What RenameInWhenReleased does, one step at a time, for a caller that
/// takes its pauses elsewhere (a loop's timer): the pauses between the
/// attempts (50 ms doubling to 800 ms, about 3 s in all, on Windows; none on
/// POSIX, where an open file never stops a rename), whether an attempt's
/// failure was another program's hold on either file (then the next attempt
/// follows the next pause), and the failure to give once the pauses are
/// spent ("... the file is in use by another program (P)", ErrFileInUse()
/// attached; any other failure unchanged).
const std::vector<std::chrono::milliseconds>& HeldFilePauses();
bool HeldByAnotherProgram(const Error& err, const Dir& dir, const std::string& from,
                          const std::string& to);
Error HeldFileFailure(const Error& err, const Dir& dir, const std::string& from,
                      const std::string& to, const std::string& from_shown,
                      const std::string& to_shown);
/// Whether a file keeps its identity (FileStat's device and inode) through a
/// rename within its directory: true on POSIX; false on Windows, where FAT
/// numbers a file by its place in the directory.
bool RenameKeepsIdentity();
/// Deletes the file `name` inside `dir`.
Error RemoveIn(const Dir& dir, const std::string& name, const std::string& shown);
/// The absolute path of what `path` names, every link on the way and at
/// its end resolved (realpath on POSIX; on Windows the path the system
/// gives an open handle, "\\?\C:\..."): two paths name one directory
/// when these agree, on file systems that give no file identity too.
Result<std::string> RealPath(const std::string& path);
/// Whether the host's file systems take `a` and `b` for one name with
/// letter case aside: Windows' own comparison there (CompareStringOrdinal),
/// ASCII letters elsewhere.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace corvane::platform
