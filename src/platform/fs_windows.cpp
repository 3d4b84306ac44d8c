// Windows implementation of the file-system primitives, on the wide-character
// Win32 API: every path is UTF-8 in the program and UTF-16 at the system.
//
// Paths may use "/" or "\" and are handed to the system as written; one
// that resolves to MAX_PATH or more is first made absolute and given the
// "\\?\" prefix, so that long paths work whether or not the system has long
// paths switched on. Messages always show the path as the caller gave it.
//
// A rename that another program's open handle refuses is tried again for a
// few seconds (RenameWhenReleased): scanners open every new file briefly.
//
// A Dir holds its directory without delete sharing and goes by its path;
// what a name inside it finds is read from the directory's listing
// (FindFirstFileW) as well as from a handle, because Wine shows a link made
// on the Linux side as a reparse point only in the listing.
//
// A File holds a record with the HANDLE and the position that Read and Seek
// use: every read and write names its offset (OVERLAPPED), so ReadAt and
// WriteAt from several threads never disturb Read's position.
//
// Thread-safety: see fs.h. No state is kept between calls.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "platform/file_users_windows.h"
#include "platform/fs.h"
#include "platform/glob_match.h"
#include "platform/replace_target.h"
#include "platform/sys_error_windows.h"

namespace corvane::platform {

using windows::kErrorIsADirectory;
using windows::SysFailure;
using windows::SysPath;
using windows::Utf8;
using windows::Wide;

bool NamesNoFile(const Error& err) {
  const SysError* sys = err.As<SysError>();
  if (!sys) return false;
  switch (static_cast<DWORD>(sys->code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
      return true;
    default:
      return false;
  }
}

namespace {

// What a File's handle_ points to.
struct WinFile {
  HANDLE handle;
  int64_t position = 0;  // Read's and Seek's, never the system's
};

}  // namespace

// The record behind a File, and a File around a handle.
struct FileAccess {
  static WinFile* Rec(const File& f) { return reinterpret_cast<WinFile*>(f.handle_); }
  static File Make(HANDLE h, std::string path) {
    return File(reinterpret_cast<intptr_t>(new WinFile{h}), std::move(path));
  }
  static void Release(File& f) {
    delete Rec(f);
    f.handle_ = File::kClosed;
  }
};

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Windows reads and writes take a 32-bit count.
constexpr size_t kMaxIo = 1u << 30;

HANDLE H(const File& f) { return FileAccess::Rec(f)->handle; }

bool IsSep(char c) { return c == '/' || c == '\\'; }

// Length of the volume part at the start of `p`: "C:" (2), "\\server\share",
// "\\?\C:" and "\\.\device" forms; 0 for none.
size_t VolumeLength(std::string_view p) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (p.size() >= 2 && letter(p[0]) && p[1] == ':') return 2;
  if (p.size() < 3 || !IsSep(p[0]) || !IsSep(p[1]) || IsSep(p[2])) return 0;
  if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && IsSep(p[3])) {
    if (p.size() >= 6 && letter(p[4]) && p[5] == ':') return 6;
    size_t i = 4;
    while (i < p.size() && !IsSep(p[i])) ++i;
    return i;
  }
  // \\server\share
  size_t i = 2;
  while (i < p.size() && !IsSep(p[i])) ++i;
  if (i >= p.size()) return p.size();
  while (i < p.size() && IsSep(p[i])) ++i;
  while (i < p.size() && !IsSep(p[i])) ++i;
  return i;
}

DWORD Attributes(std::string_view path) { return GetFileAttributesW(SysPath(path).c_str()); }

bool IsDirectory(std::string_view path) {
  DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(std::string_view path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

// True when an element of `path` is longer than a file system takes (255
// UTF-16 units).
bool HasOverlongElement(std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSep(path[i])) {
      if (i - start > 255 && Wide(path.substr(start, i - start)).size() > 255) return true;
      start = i + 1;
    }
  }
  return false;
}

// Windows says "path not found" both for a missing directory on the way and
// for a file standing where a directory should be; POSIX tells the second
// apart ("not a directory"), and callers do too. Looks at the nearest
// existing ancestor of `path`. A name too long for any file system reads as
// POSIX words it too ("file name too long"), whatever Windows said of it.
DWORD RefineNotFound(std::string_view path, DWORD code) {
  if ((code == ERROR_INVALID_NAME || code == ERROR_PATH_NOT_FOUND ||
       code == ERROR_FILE_NOT_FOUND) &&
      HasOverlongElement(path)) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  if (code != ERROR_PATH_NOT_FOUND && code != ERROR_FILE_NOT_FOUND && code != ERROR_DIRECTORY) {
    return code;
  }
  const size_t vol = VolumeLength(path);
  size_t end = path.size();
  for (;;) {
    while (end > vol && IsSep(path[end - 1])) --end;
    while (end > vol && !IsSep(path[end - 1])) --end;  // drop the last element
    while (end > vol && IsSep(path[end - 1])) --end;
    if (end <= vol) return code;
    DWORD a = Attributes(path.substr(0, end));
    if (a == INVALID_FILE_ATTRIBUTES) continue;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? code : ERROR_DIRECTORY;
  }
}

// A failure on `path` in the platform's form, with the POSIX distinctions
// that Windows folds into fewer codes made again: looked up at `path`,
// worded with `shown`.
Error PathFailure(std::string_view op, std::string_view path, std::string_view shown, DWORD code) {
  code = RefineNotFound(path, code);
  if (code == ERROR_ACCESS_DENIED && IsDirectory(path)) code = kErrorIsADirectory;
  return SysFailure(op, shown, code);
}

Error PathFailure(std::string_view op, std::string_view path, DWORD code) {
  return PathFailure(op, path, path, code);
}

std::chrono::system_clock::time_point FromFileTime(FILETIME ft) {
  // 100-nanosecond ticks since 1601-01-01 UTC.
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds((ticks - kUnixEpochTicks) * 100)));
}

FileType TypeOf(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT)) {
    return FileType::kSymlink;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileType::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileType::kOther;
  return FileType::kRegular;
}

FileStat FromAttributeData(const WIN32_FILE_ATTRIBUTE_DATA& d) {
  FileStat st;
  st.type = TypeOf(d.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT, 0);
  st.size = static_cast<int64_t>((static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
  st.mod_time = FromFileTime(d.ftLastWriteTime);
  return st;
}

// Status from an open handle. `link_itself`: the handle was opened on a
// reparse point itself, whose tag then tells a link from other kinds.
Result<FileStat> FromHandle(HANDLE h, std::string_view op, std::string_view path,
                            bool link_itself) {
  FileStat st;
  const DWORD kind = GetFileType(h);
  if (kind != FILE_TYPE_DISK) {
    // A console, a pipe, the NUL device: no size, no identity.
    st.type = FileType::kOther;
    return st;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return SysFailure(op, path, GetLastError());
  DWORD tag = 0;
  if (link_itself && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    FILE_ATTRIBUTE_TAG_INFO ti{};
    if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &ti, sizeof ti)) tag = ti.ReparseTag;
  }
  st.type = TypeOf(info.dwFileAttributes, tag);
  st.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
                                 info.nFileSizeLow);
  st.mod_time = FromFileTime(info.ftLastWriteTime);
  // BY_HANDLE_FILE_INFORMATION has no change time; FILE_BASIC_INFO has.
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(basic.ChangeTime.QuadPart & 0xffffffffu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(basic.ChangeTime.QuadPart) >> 32);
    st.change_time = FromFileTime(ft);
  }
  // The volume and the file's index on it name the object, whatever path
  // (or link) reached it.
  st.device = info.dwVolumeSerialNumber;
  st.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return st;
}

Result<FileStat> StatPath(std::string_view op, const std::string& path, const std::string& shown,
                          bool follow) {
  const std::wstring w = SysPath(path);
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // directories open too
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Files that the system holds open without sharing (the page file) still
    // tell their attributes.
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) {
      WIN32_FILE_ATTRIBUTE_DATA d;
      if (GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &d)) return FromAttributeData(d);
    }
    return PathFailure(op, path, shown, code);
  }
  Result<FileStat> st = FromHandle(h, op, shown, !follow);
  CloseHandle(h);
  return st;
}

// A read that failed on `f`: a directory read as a file says so.
Error ReadFailure(const File& f, DWORD code) {
  if (code == ERROR_INVALID_FUNCTION || code == ERROR_ACCESS_DENIED) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(H(f), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      code = kErrorIsADirectory;
    }
  }
  return SysFailure("read", f.path(), code);
}

// Opens `path`, worded and named `shown`.
Result<File> Open(const std::string& path, const std::string& shown, DWORD access,
                  DWORD disposition, DWORD attributes) {
  HANDLE h = CreateFileW(SysPath(path).c_str(), access, kShareAll, nullptr, disposition,
                         attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // A new name that a directory already holds is a taken name.
    if (disposition == CREATE_NEW && code == ERROR_ACCESS_DENIED && Exists(path)) {
      code = ERROR_FILE_EXISTS;
    }
    return PathFailure("open", path, shown, code);
  }
  return FileAccess::Make(h, shown);
}

Result<File> Open(const std::string& path, DWORD access, DWORD disposition, DWORD attributes) {
  return Open(path, path, access, disposition, attributes);
}

// POSIX permission bits as far as Windows has them: no write bit for the
// owner is the read-only attribute.
DWORD CreationAttributes(uint32_t mode) {
  return (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

}  // namespace

Result<FileStat> Stat(const std::string& path) { return StatPath("stat", path, path, true); }

Result<FileStat> Lstat(const std::string& path) { return StatPath("lstat", path, path, false); }

namespace {

// ReadDir of `path`, worded with `shown`.
Result<std::vector<DirEntry>> ListDirectory(const std::string& path, const std::string& shown) {
  std::string pattern = path;
  if (!pattern.empty() && !IsSep(pattern.back())) pattern.push_back('\\');
  pattern.push_back('*');
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileExW(SysPath(pattern).c_str(), FindExInfoBasic, &fd,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<DirEntry> entries;
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A directory without even "." and ".." (a drive's root can be one).
    if (code == ERROR_FILE_NOT_FOUND && IsDirectory(path)) return entries;
    // Listing a file as a directory.
    if ((code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME) && Exists(path) &&
        !IsDirectory(path)) {
      return SysFailure("open", shown, ERROR_DIRECTORY);
    }
    return PathFailure("open", path, shown, code);
  }
  for (;;) {
    std::wstring_view name(fd.cFileName);
    if (name != L"." && name != L"..") {
      DirEntry e;
      e.name = Utf8(name);
      // A link to a directory is a reparse point with the directory
      // attribute; like POSIX, only a real directory counts.
      e.is_dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                 !((fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                   (fd.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                    fd.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT));
      entries.push_back(std::move(e));
    }
    if (!FindNextFileW(find, &fd)) {
      const DWORD code = GetLastError();
      FindClose(find);
      if (code != ERROR_NO_MORE_FILES) return SysFailure("readdirent", shown, code);
      break;
    }
  }
  // Byte order of the UTF-8 names (not UTF-16 order, which differs above
  // U+FFFF, nor the file system's own).
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace

Result<std::vector<DirEntry>> ReadDir(const std::string& path) { return ListDirectory(path, path); }

File::~File() {
  if (is_open()) {
    CloseHandle(H(*this));
    FileAccess::Release(*this);
  }
}

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = kClosed;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) {
      CloseHandle(H(*this));
      FileAccess::Release(*this);
    }
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kClosed;
  }
  return *this;
}

Result<size_t> File::ReadAt(int64_t offset, char* buf, size_t n) const {
  size_t done = 0;
  while (done < n) {
    const uint64_t at = static_cast<uint64_t>(offset) + done;
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(at);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min(n - done, kMaxIo));
    if (!::ReadFile(H(*this), buf + done, want, &got, &ov)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) break;
      return ReadFailure(*this, code);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

Error File::WriteAt(int64_t offset, std::string_view data) const {
  size_t done = 0;
  while (done < data.size()) {
    const uint64_t at = static_cast<uint64_t>(offset) + done;
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(at);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min(data.size() - done, kMaxIo));
    if (!::WriteFile(H(*this), data.data() + done, want, &put, &ov)) {
      return SysFailure("write", path_, GetLastError());
    }
    done += put;
  }
  return Error();
}

size_t NameUnits(std::string_view name) { return Wide(name).size(); }

bool File::Reserve(int64_t size) const {
  if (size <= 0) return false;
  FILE_ALLOCATION_INFO info{};
  info.AllocationSize.QuadPart = size;
  // A file system that cannot leaves the file as it was.
  return SetFileInformationByHandle(H(*this), FileAllocationInfo, &info, sizeof info) != 0;
}

Result<int64_t> File::FreeSpace() const {
  // The directory that holds the file: free space is asked of a directory.
  std::string dir = path_;
  const size_t volume = VolumeLength(dir);
  size_t cut = dir.size();
  while (cut > volume && !IsSep(dir[cut - 1])) --cut;
  dir.resize(cut);
  if (dir.empty()) dir = ".";
  if (!IsSep(dir.back())) dir.push_back('\\');
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(SysPath(dir).c_str(), &available, nullptr, nullptr)) {
    return SysFailure("statfs", path_, GetLastError());
  }
  return static_cast<int64_t>(std::min<ULONGLONG>(available.QuadPart, INT64_MAX));
}

Error File::Truncate(int64_t size) const {
  FILE_END_OF_FILE_INFO eof{};
  eof.EndOfFile.QuadPart = size;
  if (!SetFileInformationByHandle(H(*this), FileEndOfFileInfo, &eof, sizeof eof)) {
    return SysFailure("truncate", path_, GetLastError());
  }
  // Room reserved beyond the end goes with it.
  FILE_ALLOCATION_INFO alloc{};
  alloc.AllocationSize.QuadPart = size;
  (void)SetFileInformationByHandle(H(*this), FileAllocationInfo, &alloc, sizeof alloc);
  return Error();
}

Result<size_t> File::Read(char* buf, size_t n) {
  WinFile* rec = FileAccess::Rec(*this);
  const uint64_t at = static_cast<uint64_t>(rec->position);
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(at);
  ov.OffsetHigh = static_cast<DWORD>(at >> 32);
  DWORD got = 0;
  if (!::ReadFile(rec->handle, buf, static_cast<DWORD>(std::min(n, kMaxIo)), &got, &ov)) {
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return size_t{0};
    return ReadFailure(*this, code);
  }
  rec->position += got;
  return static_cast<size_t>(got);
}

Result<int64_t> File::Seek(int64_t offset, Whence whence) {
  WinFile* rec = FileAccess::Rec(*this);
  int64_t base = 0;
  if (whence == Whence::kCurrent) base = rec->position;
  if (whence == Whence::kEnd) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(rec->handle, &size)) return SysFailure("seek", path_, GetLastError());
    base = size.QuadPart;
  }
  const int64_t target = base + offset;
  if (target < 0) return SysFailure("seek", path_, ERROR_NEGATIVE_SEEK);
  rec->position = target;
  return target;
}

Result<FileStat> File::Stat() const { return FromHandle(H(*this), "stat", path_, false); }

Error File::Chmod(uint32_t mode) const {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(H(*this), FileBasicInfo, &info, sizeof info)) {
    return SysFailure("chmod", path_, GetLastError());
  }
  DWORD attributes = info.FileAttributes;
  if (mode & 0200) {
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  } else {
    attributes |= FILE_ATTRIBUTE_READONLY;
  }
  if (attributes == info.FileAttributes) return Error();
  // Zero would mean "leave the attributes alone".
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  FILE_BASIC_INFO change{};
  change.FileAttributes = attributes;
  if (!SetFileInformationByHandle(H(*this), FileBasicInfo, &change, sizeof change)) {
    return SysFailure("chmod", path_, GetLastError());
  }
  return Error();
}

Error File::Sync() const {
  if (!FlushFileBuffers(H(*this))) return SysFailure("sync", path_, GetLastError());
  return Error();
}

Error File::Close() {
  if (!is_open()) return Error();
  HANDLE h = H(*this);
  FileAccess::Release(*this);
  if (!CloseHandle(h)) return SysFailure("close", path_, GetLastError());
  return Error();
}

Result<File> OpenForReading(const std::string& path) {
  // Shared for writing and deleting as well, so that a file being read can
  // still be written, renamed or deleted by others, as on POSIX; a
  // directory opens as on POSIX too, and fails at the first read.
  return Open(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS);
}

Result<File> CreateExclusive(const std::string& path, uint32_t mode) {
  return Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, CreationAttributes(mode));
}

Result<File> OpenForWriting(const std::string& path, uint32_t mode) {
  // OPEN_ALWAYS and a cut to zero rather than CREATE_ALWAYS, which would
  // replace an existing file's attributes (and refuses a hidden one).
  Result<File> f = Open(path, GENERIC_WRITE, OPEN_ALWAYS, CreationAttributes(mode));
  if (!f.ok()) return f;
  if (Error err = f->Truncate(0)) return err;
  return f;
}

Result<std::string> ReadFile(const std::string& path, size_t max_bytes) {
  Result<File> f = OpenForReading(path);
  if (!f.ok()) return f.error();
  std::string out;
  LARGE_INTEGER size;
  if (GetFileSizeEx(H(*f), &size) && size.QuadPart > 0) {
    out.reserve(std::min(static_cast<size_t>(size.QuadPart), max_bytes));
  }
  char buf[65536];
  for (;;) {
    Result<size_t> n = f->Read(buf, sizeof buf);
    if (!n.ok()) return n.error();
    if (*n == 0) return out;
    if (*n > max_bytes - out.size()) return SysFailure("read", path, ERROR_FILE_TOO_LARGE);
    out.append(buf, *n);
  }
}

namespace {

// Rename of `from` to `to`, worded with `from_shown` and `to_shown`.
Error RenamePaths(const std::string& from, const std::string& to, const std::string& from_shown,
                  const std::string& to_shown) {
  if (MoveFileExW(SysPath(from).c_str(), SysPath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Error();
  }
  DWORD code = GetLastError();
  std::string both = from_shown;
  both.append(" ").append(to_shown);
  // A directory in the way of a file: POSIX says "is a directory".
  if (code == ERROR_ACCESS_DENIED && IsDirectory(to) && !IsDirectory(from)) {
    code = kErrorIsADirectory;
  } else if (code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND) {
    code = Exists(from) ? RefineNotFound(to, code) : RefineNotFound(from, code);
  }
  return SysFailure("rename", both, code);
}

}  // namespace

Error Rename(const std::string& from, const std::string& to) {
  return RenamePaths(from, to, from, to);
}

namespace {

// Whether another process has `path` open without letting it be renamed or
// deleted: only then is an open for deletion refused as a sharing
// violation. A missing file, or one this process may not delete at all, is
// not held.
bool HeldOpen(std::string_view path) {
  HANDLE h = CreateFileW(SysPath(path).c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

// Whether the rename of `from` to `to` failed with `err` because another
// program holds one of the two files. A file open in another program
// without delete sharing makes its own rename a sharing violation, and the
// replacement of it "access denied", which also means a file the user may
// not change: the probe tells the two apart.
bool FailedForAHolder(const Error& err, std::string_view from, std::string_view to) {
  const SysError* sys = err.As<SysError>();
  if (sys == nullptr) return false;
  switch (static_cast<DWORD>(sys->code)) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return true;
    case ERROR_ACCESS_DENIED:
      return HeldOpen(from) || HeldOpen(to);
    default:
      return false;
  }
}

// RenameWhenReleased of `from` to `to` (the paths the system is given),
// worded with `from_shown` and `to_shown`; `once` is one attempt.
// The failure of a rename of `from` to `to` that a holder still refused
// after the last pause.
Error InUseFailure(const Error& err, const std::string& from, const std::string& to,
                   const std::string& from_shown, const std::string& to_shown) {
  std::string reason = ErrFileInUse().message();
  const std::vector<std::string> programs = windows::ProgramsUsing({from, to});
  for (size_t i = 0; i < programs.size(); ++i) {
    reason.append(i == 0 ? " (" : ", ").append(programs[i]);
  }
  if (!programs.empty()) reason.push_back(')');
  std::string both = from_shown;
  both.append(" ").append(to_shown);
  const int code = err.As<SysError>()->code;
  return Error::WithDetail("rename " + both + ": " + reason,
                           std::make_shared<SysError>(code, "rename", reason), ErrFileInUse());
}

Error RenameWhenReleasedPaths(const std::string& from, const std::string& to,
                              const std::string& from_shown, const std::string& to_shown,
                              const std::function<Error()>& once) {
  Error err = once();
  for (std::chrono::milliseconds pause : HeldFilePauses()) {
    if (err.ok() || !FailedForAHolder(err, from, to)) return err;
    Sleep(static_cast<DWORD>(pause.count()));
    err = once();
  }
  if (err.ok() || !FailedForAHolder(err, from, to)) return err;
  return InUseFailure(err, from, to, from_shown, to_shown);
}

}  // namespace

const std::vector<std::chrono::milliseconds>& HeldFilePauses() {
  // Scanners let go of a new file within a second or two; an editor's hold
  // lasts until the user closes the document, which no wait here outlasts.
  static const std::vector<std::chrono::milliseconds> pauses = {
      std::chrono::milliseconds(50),  std::chrono::milliseconds(100), std::chrono::milliseconds(200),
      std::chrono::milliseconds(400), std::chrono::milliseconds(800), std::chrono::milliseconds(800),
      std::chrono::milliseconds(800)};
  return pauses;
}

Error RenameWhenReleased(const std::string& from, const std::string& to,
                         const std::function<Error()>& attempt) {
  return RenameWhenReleasedPaths(from, to, from, to,
                                 [&] { return attempt ? attempt() : Rename(from, to); });
}

Error Remove(const std::string& path) {
  const std::wstring w = SysPath(path);
  if (DeleteFileW(w.c_str())) return Error();
  DWORD code = GetLastError();
  if (code == ERROR_ACCESS_DENIED || code == ERROR_DIRECTORY) {
    DWORD a = GetFileAttributesW(w.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
      // An empty directory, or a link to one (removed as a link).
      if (RemoveDirectoryW(w.c_str())) return Error();
      code = GetLastError();
    }
  }
  return SysFailure("remove", path, RefineNotFound(path, code));
}

bool CreatedWithMode(uint32_t) { return true; }

Error MkdirAll(const std::string& path, uint32_t mode) {
  (void)mode;  // Windows directories have no permission bits of this kind
  DWORD a = Attributes(path);
  if (a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) return Error();
    return SysFailure("mkdir", path, ERROR_DIRECTORY);
  }
  // Create the parent first. Trailing separators belong to this element;
  // the volume ("C:", "\\server\share") is never created.
  const size_t vol = VolumeLength(path);
  size_t end = path.size();
  while (end > vol && IsSep(path[end - 1])) --end;
  size_t parent_end = end;
  while (parent_end > vol && !IsSep(path[parent_end - 1])) --parent_end;
  while (parent_end > vol && IsSep(path[parent_end - 1])) --parent_end;
  if (parent_end > vol) {
    if (Error err = MkdirAll(path.substr(0, parent_end), mode)) return err;
  }
  if (!CreateDirectoryW(SysPath(path).c_str(), nullptr)) {
    const DWORD code = GetLastError();
    // Someone else may have created it meanwhile; that is fine.
    if (IsDirectory(path)) return Error();
    return PathFailure("mkdir", path, code);
  }
  return Error();
}

// ---- Directories held open ----------------------------------------------------

namespace {

// What a Dir's handle_ points to: the directory's handle, which shares
// reading and writing but not deletion, so that the directory cannot be
// renamed or deleted while it is held, and the path the system is given for
// the names inside it.
struct WinDir {
  HANDLE handle;
  std::string sys;
};

}  // namespace

struct DirAccess {
  static WinDir* Rec(const Dir& d) { return reinterpret_cast<WinDir*>(d.handle_); }
  static Dir Make(HANDLE h, std::string sys, std::string path, std::string name) {
    return Dir(reinterpret_cast<intptr_t>(new WinDir{h, std::move(sys)}), std::move(path),
               std::move(name));
  }
  static void Release(Dir& d) {
    delete Rec(d);
    d.handle_ = Dir::kClosed;
  }
};

namespace {

constexpr DWORD kShareAllButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

// One path element, and one that names a file of its own: no separator,
// no stream (":"), nothing FindFirstFileW would take for a wildcard.
bool OneElement(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '<' || c == '>' ||
        c == '"' || static_cast<unsigned char>(c) < 0x20) {
      return false;
    }
  }
  return true;
}

// The system's path for `name` inside `d`. A bare drive ("C:", that
// drive's working directory) takes the name without a separator.
std::string Inside(const Dir& d, const std::string& name) {
  std::string p = DirAccess::Rec(d)->sys;
  const bool bare_drive = p.size() == 2 && p[1] == ':';
  if (!p.empty() && !IsSep(p.back()) && !bare_drive) p.push_back('\\');
  return p + name;
}

// A reparse point that leads elsewhere: a symbolic link or a junction
// (mount point). Wine shows a link made on the Linux side with the
// attribute and no tag; Windows never gives a reparse point the tag 0.
bool IsLinkAttr(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT || tag == 0);
}

struct Listed {
  DWORD attributes;
  DWORD tag;
  std::string name;
};

// What `path` finds, the entry itself, as its directory lists it: the
// entry's own long name even when `path` ends in its short name, and its
// attributes. Under Wine a link made on the Linux side shows as a reparse
// point only here: a handle opened on it, even with
// FILE_FLAG_OPEN_REPARSE_POINT, is the directory it leads to.
Result<std::optional<Listed>> FindEntry(const std::string& path, std::string_view op,
                                        const std::string& shown) {
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW(SysPath(path).c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return std::optional<Listed>();
    return PathFailure(op, path, shown, code);
  }
  FindClose(f);
  const DWORD tag = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? fd.dwReserved0 : 0;
  return std::optional<Listed>(Listed{fd.dwFileAttributes, tag, Utf8(fd.cFileName)});
}

Error IsLinkFailure(std::string_view op, const std::string& shown) {
  const std::string reason = ErrIsLink().message();
  return Error::WithDetail(std::string(op) + " " + shown + ": " + reason,
                           std::make_shared<SysError>(ERROR_CANT_ACCESS_FILE, std::string(op), reason),
                           ErrIsLink());
}

// The path of the directory `h` holds, as the system resolves it now
// (GetFinalPathNameByHandleW: "\\?\C:\..."); empty when it cannot tell.
std::string FinalPath(HANDLE h) {
  std::wstring buf(512, L'\0');
  for (int i = 0; i < 2; ++i) {
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::string();
    if (n < buf.size()) {
      buf.resize(n);
      return Utf8(buf);
    }
    buf.assign(n + 1, L'\0');
  }
  return std::string();
}

}  // namespace

Dir::~Dir() {
  if (is_open()) {
    CloseHandle(DirAccess::Rec(*this)->handle);
    DirAccess::Release(*this);
  }
}

Dir::Dir(Dir&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), name_(std::move(other.name_)) {
  other.handle_ = kClosed;
}

Dir& Dir::operator=(Dir&& other) noexcept {
  if (this != &other) {
    if (is_open()) {
      CloseHandle(DirAccess::Rec(*this)->handle);
      DirAccess::Release(*this);
    }
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    name_ = std::move(other.name_);
    other.handle_ = kClosed;
  }
  return *this;
}

Result<FileStat> Dir::Stat() const {
  return FromHandle(DirAccess::Rec(*this)->handle, "stat", path_, false);
}

Result<Dir> OpenDir(const std::string& path) {
  HANDLE h = CreateFileW(SysPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAllButDelete, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathFailure("open", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    return SysFailure("open", path, code);
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return SysFailure("open", path, ERROR_DIRECTORY);
  }
  // A directory reached through a link is held; the link itself is not,
  // so the names inside go by the path of what is held.
  std::string sys = path;
  const DWORD a = Attributes(path);
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    std::string final_path = FinalPath(h);
    if (!final_path.empty()) sys = std::move(final_path);
  }
  return DirAccess::Make(h, std::move(sys), path, "");
}

Result<Dir> OpenSubdir(const Dir& parent, const std::string& name, const std::string& shown,
                       bool follow_link) {
  if (!OneElement(name)) return SysFailure("open", shown, ERROR_INVALID_NAME);
  const std::string sys = Inside(parent, name);
  Result<std::optional<Listed>> found = FindEntry(sys, "open", shown);
  if (!found.ok()) return found.error();
  if (!found->has_value()) return SysFailure("open", shown, ERROR_FILE_NOT_FOUND);
  const Listed& entry = **found;
  if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return SysFailure("open", shown, ERROR_DIRECTORY);
  }
  const bool link = IsLinkAttr(entry.attributes, entry.tag);
  if (link && !follow_link) return IsLinkFailure("open", shown);
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = CreateFileW(SysPath(sys).c_str(), FILE_READ_ATTRIBUTES, kShareAllButDelete, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathFailure("open", sys, shown, GetLastError());
  // Held from here on. The name may have changed since it was listed:
  // what the handle holds is what counts.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    return SysFailure("open", shown, code);
  }
  DWORD tag = IO_REPARSE_TAG_RESERVED_ZERO;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO ti{};
    if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &ti, sizeof ti)) tag = ti.ReparseTag;
  }
  if (!follow_link && IsLinkAttr(info.dwFileAttributes, tag)) {
    CloseHandle(h);
    return IsLinkFailure("open", shown);
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return SysFailure("open", shown, ERROR_DIRECTORY);
  }
  std::string own = sys;
  if (link) {
    std::string final_path = FinalPath(h);
    if (!final_path.empty()) own = std::move(final_path);
  }
  return DirAccess::Make(h, std::move(own), shown, entry.name);
}

Error MakeSubdir(const Dir& parent, const std::string& name, const std::string& shown,
                 uint32_t mode) {
  (void)mode;  // Windows directories have no permission bits of this kind
  if (!OneElement(name)) return SysFailure("mkdir", shown, ERROR_INVALID_NAME);
  const std::string sys = Inside(parent, name);
  if (CreateDirectoryW(SysPath(sys).c_str(), nullptr)) return Error();
  return PathFailure("mkdir", sys, shown, GetLastError());
}

Result<File> CreateExclusiveIn(const Dir& dir, const std::string& name, const std::string& shown,
                               uint32_t mode) {
  if (!OneElement(name)) return SysFailure("open", shown, ERROR_INVALID_NAME);
  // CREATE_NEW takes any entry at the name, a link included, for a taken
  // name and follows none.
  return Open(Inside(dir, name), shown, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
              CreationAttributes(mode));
}

Result<FileStat> LstatIn(const Dir& dir, const std::string& name, const std::string& shown) {
  if (!OneElement(name)) return SysFailure("lstat", shown, ERROR_INVALID_NAME);
  return StatPath("lstat", Inside(dir, name), shown, false);
}

Result<std::vector<DirEntry>> ReadDirOf(const Dir& dir) {
  return ListDirectory(DirAccess::Rec(dir)->sys, dir.path());
}

bool RenameKeepsIdentity() { return false; }

bool RenameInIfFree(const Dir& dir, const std::string& from, const std::string& to) {
  if (!OneElement(from) || !OneElement(to)) return false;
  // Without MOVEFILE_REPLACE_EXISTING the move fails on a name that finds a
  // file, by its long name, its short name or another letter case: nothing
  // is there for RenameIn's checks to refuse.
  return MoveFileExW(SysPath(Inside(dir, from)).c_str(), SysPath(Inside(dir, to)).c_str(), 0) != 0;
}

Error RenameIn(const Dir& dir, const std::string& from, const std::string& to,
               const std::string& from_shown, const std::string& to_shown) {
  if (!OneElement(from) || !OneElement(to)) {
    return SysFailure("rename", from_shown + " " + to_shown, ERROR_INVALID_NAME);
  }
  const std::string to_sys = Inside(dir, to);
  // The rename replaces whatever `to` finds, which may be a file of
  // another name reached by its short name, or one that is read-only.
  Result<std::optional<Listed>> found = FindEntry(to_sys, "rename", from_shown + " " + to_shown);
  if (!found.ok()) return found.error();
  std::optional<FoundEntry> target;
  if (found->has_value()) {
    const Listed& e = **found;
    target = FoundEntry{e.name, (e.attributes & FILE_ATTRIBUTE_READONLY) != 0,
                        (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
  }
  if (Error refused = RefuseReplacement(to, target, from_shown, to_shown)) return refused;
  return RenamePaths(Inside(dir, from), to_sys, from_shown, to_shown);
}

bool HeldByAnotherProgram(const Error& err, const Dir& dir, const std::string& from,
                          const std::string& to) {
  if (err.ok() || !OneElement(from) || !OneElement(to)) return false;
  return FailedForAHolder(err, Inside(dir, from), Inside(dir, to));
}

Error HeldFileFailure(const Error& err, const Dir& dir, const std::string& from,
                      const std::string& to, const std::string& from_shown,
                      const std::string& to_shown) {
  if (!HeldByAnotherProgram(err, dir, from, to)) return err;
  return InUseFailure(err, Inside(dir, from), Inside(dir, to), from_shown, to_shown);
}

Error RenameInWhenReleased(const Dir& dir, const std::string& from, const std::string& to,
                           const std::string& from_shown, const std::string& to_shown,
                           const std::function<Error()>& attempt) {
  if (!OneElement(from) || !OneElement(to)) {
    return SysFailure("rename", from_shown + " " + to_shown, ERROR_INVALID_NAME);
  }
  return RenameWhenReleasedPaths(Inside(dir, from), Inside(dir, to), from_shown, to_shown, [&] {
    return attempt ? attempt() : RenameIn(dir, from, to, from_shown, to_shown);
  });
}

Error RemoveIn(const Dir& dir, const std::string& name, const std::string& shown) {
  if (!OneElement(name)) return SysFailure("remove", shown, ERROR_INVALID_NAME);
  const std::string sys = Inside(dir, name);
  if (DeleteFileW(SysPath(sys).c_str())) return Error();
  return SysFailure("remove", shown, RefineNotFound(sys, GetLastError()));
}

Result<std::string> RealPath(const std::string& path) {
  HANDLE h = CreateFileW(SysPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathFailure("realpath", path, GetLastError());
  const std::string real = FinalPath(h);
  const DWORD code = GetLastError();
  CloseHandle(h);
  if (real.empty()) return SysFailure("realpath", path, code);
  return real;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  const std::wstring wa = Wide(a), wb = Wide(b);
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

// Matching one path element does not depend on the host (glob_match.h).
using glob_match::HasMeta;
using glob_match::MatchElement;

Result<std::vector<std::string>> Glob(const std::string& pattern) {
  // The volume and the separators after it are taken as written.
  size_t i = VolumeLength(pattern);
  while (i < pattern.size() && IsSep(pattern[i])) ++i;
  std::vector<std::string> bases{pattern.substr(0, i)};
  while (i < pattern.size() && !bases.empty()) {
    size_t j = i;
    while (j < pattern.size() && !IsSep(pattern[j])) ++j;
    size_t k = j;
    while (k < pattern.size() && IsSep(pattern[k])) ++k;
    const std::string_view element(pattern.data() + i, j - i);
    const std::string_view seps(pattern.data() + j, k - j);
    std::vector<std::string> next;
    for (const std::string& base : bases) {
      if (!HasMeta(element)) {
        next.push_back(base + std::string(element) + std::string(seps));
        continue;
      }
      // A directory that cannot be listed matches nothing, as with glob(3).
      Result<std::vector<DirEntry>> entries = ReadDir(base.empty() ? "." : base);
      if (!entries.ok()) continue;
      for (const DirEntry& e : *entries) {
        if (MatchElement(element, e.name)) next.push_back(base + e.name + std::string(seps));
      }
    }
    bases = std::move(next);
    i = k;
  }
  std::vector<std::string> out;
  for (std::string& b : bases) {
    if (Exists(b)) out.push_back(std::move(b));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace corvane::platform
