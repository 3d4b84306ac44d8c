// POSIX implementation of the file-system primitives.
//
// Thread-safety: see fs.h. No state is kept between calls.
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>

#include "platform/fs.h"
#include "platform/sys_error_posix.h"

namespace corvane::platform {

using posix::SysFailure;

// True when the failure means that the path leads to no file: the name is missing, something on
// the way is not a directory, or a name is too long to exist. Permission and I/O failures give
// false, as does an error that carries no SysError, so false does not prove that the file exists.
bool NamesNoFile(const Error& err) {
  const SysError* sys = err.As<SysError>();
  return sys && (sys->code == ENOENT || sys->code == ENOTDIR || sys->code == ENAMETOOLONG);
}

// The descriptor behind a File, and a File around a descriptor.
struct FileAccess {
  // handle_ holds the descriptor number itself, so nothing is allocated and the cast only narrows
  // it back to int.
  static int Fd(const File& f) { return static_cast<int>(f.handle_); }
  static File Make(int fd, std::string path) { return File(fd, std::move(path)); }
};

namespace {

int Fd(const File& f) { return FileAccess::Fd(f); }

// kSymlink can come only from a status taken without following links; stat and an ordinary open
// describe the link's target instead.
FileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISLNK(mode)) return FileType::kSymlink;
  return FileType::kOther;
}

// Seconds and nanoseconds are added before the cast, so the fraction survives down to the clock's
// own tick. With a microsecond clock, 5 s and 1999 ns become 5.000001 s.
std::chrono::system_clock::time_point FromTimespec(const struct timespec& t) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

FileStat FromStat(const struct stat& st) {
  FileStat fs;
  fs.type = TypeOf(st.st_mode);
  fs.size = static_cast<int64_t>(st.st_size);
  fs.mod_time = FromTimespec(st.st_mtim);
  fs.change_time = FromTimespec(st.st_ctim);
  // Device and inode identify a file only as a pair, since inode numbers repeat across file
  // systems.
  fs.device = static_cast<uint64_t>(st.st_dev);
  fs.inode = static_cast<uint64_t>(st.st_ino);
  return fs;
}

}  // namespace

Result<FileStat> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return SysFailure("stat", path, errno);
  return FromStat(st);
}

Result<FileStat> Lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return SysFailure("lstat", path, errno);
  return FromStat(st);
}

Result<std::vector<DirEntry>> ReadDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return SysFailure("open", path, errno);
  // Made only after the null check, and from then on it closes the directory on each way out of
  // the loop, errors included.
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Without this reset, an errno left by an earlier call would turn a normal end into an error.
    errno = 0;
    struct dirent* de = ::readdir(dir);
    if (de == nullptr) {
      if (errno != 0) return SysFailure("readdirent", path, errno);
      break;
    }
    // This view points into the directory stream's own storage, which the next readdir may
    // overwrite, so the entry takes a copy below.
    std::string_view name(de->d_name);
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name.assign(name);
    if (de->d_type == DT_UNKNOWN) {
      // Some file systems leave the type out; ask for it without following.
      struct stat st;
      std::string full = path;
      if (full.empty() || full.back() != '/') full.push_back('/');
      full.append(name);
      // An entry that cannot be examined, for instance because it was removed since it was listed,
      // stays in the result as a non-directory. A link to a directory also counts as a
      // non-directory.
      e.is_dir = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    } else {
      e.is_dir = de->d_type == DT_DIR;
    }
    entries.push_back(std::move(e));
  }
  // readdir gives no useful order. Comparing the strings sorts by byte value, so "B" comes before
  // "a".
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

// A close failure is lost here; a caller that needs to know of it calls Close first, after which
// this does nothing.
File::~File() {
  if (is_open()) ::close(Fd(*this));
}

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  // Marks the source as closed, so that just one File ever closes the descriptor.
  other.handle_ = kClosed;
}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the descriptor and then lose it.
  if (this != &other) {
    if (is_open()) ::close(Fd(*this));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kClosed;
  }
  return *this;
}

// Repeats pread until n bytes have arrived or the file ends, so a short count means the end of the
// file, not an interrupted read. For a 100-byte file, offset 90 and n 20, the first pread gives
// 10, the second 0, and the result is 10. The position that Read uses does not move.
Result<size_t> File::ReadAt(int64_t offset, char* buf, size_t n) const {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(Fd(*this), buf + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return SysFailure("read", path_, errno);
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

// Continues after partial writes, so success means that all the data was accepted. After a
// failure, an unknown first part may already be in the file. Empty data succeeds without a system
// call.
Error File::WriteAt(int64_t offset, std::string_view data) const {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t r = ::pwrite(Fd(*this), data.data() + done, data.size() - done,
                         static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return SysFailure("write", path_, errno);
    }
    done += static_cast<size_t>(r);
  }
  return Error();
}

// The length in bytes, so a two-byte UTF-8 letter counts as 2.
size_t NameUnits(std::string_view name) { return name.size(); }

// Asks for disk blocks from offset 0 up to size without changing the file's length, so readers
// still see the old end. False means that nothing can be relied on as reserved, and writing may go
// on without it.
bool File::Reserve(int64_t size) const {
#ifdef __linux__
  if (size <= 0) return false;
  if (::fallocate(Fd(*this), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return true;
  // A reservation that fails part-way keeps what it took, which would leave
  // the disk fuller than anyone asked for until the download ends.
  struct stat st {};
  // Only the range past the current end is released, so written data stays. With size 1000 and a
  // file of 300 bytes, 700 bytes from offset 300 are given back. A file already as long as size
  // has nothing beyond its end to release.
  if (::fstat(Fd(*this), &st) == 0 && st.st_size < size) {
    (void)::fallocate(Fd(*this), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size,
                      static_cast<off_t>(size) - st.st_size);
  }
  return false;
#else
  (void)size;
  return false;
#endif
}

Result<int64_t> File::FreeSpace() const {
  struct statvfs fs {};
  if (::fstatvfs(Fd(*this), &fs) != 0) return SysFailure("statvfs", path_, errno);
  // f_bavail counts blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096
  // give 4096000 bytes. Widening first keeps the product from overflowing where the block count is
  // a 32-bit type.
  const uint64_t bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  // Capped, because a larger unsigned value would turn negative in the signed result.
  return static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX));
}

Error File::Truncate(int64_t size) const {
  for (;;) {
    if (::ftruncate(Fd(*this), static_cast<off_t>(size)) == 0) return Error();
    if (errno != EINTR) return SysFailure("truncate", path_, errno);
  }
}

// One successful read per call, from the descriptor's own position, which it advances. It may
// return fewer than n bytes before the end; for a nonzero n, only 0 means the end. Callers that
// want everything must loop, as ReadFile does.
Result<size_t> File::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(Fd(*this), buf, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return SysFailure("read", path_, errno);
  }
}

Result<int64_t> File::Seek(int64_t offset, Whence whence) {
  int w = whence == Whence::kSet ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(Fd(*this), static_cast<off_t>(offset), w);
  if (r < 0) return SysFailure("seek", path_, errno);
  return static_cast<int64_t>(r);
}

Result<FileStat> File::Stat() const {
  struct stat st;
  if (::fstat(Fd(*this), &st) != 0) return SysFailure("stat", path_, errno);
  return FromStat(st);
}

// Unlike the mode given at creation, this one is not cut by the umask.
Error File::Chmod(uint32_t mode) const {
  if (::fchmod(Fd(*this), static_cast<mode_t>(mode)) != 0) return SysFailure("chmod", path_, errno);
  return Error();
}

Error File::Sync() const {
  for (;;) {
    if (::fsync(Fd(*this)) == 0) return Error();
    if (errno != EINTR) return SysFailure("sync", path_, errno);
  }
}

Error File::Close() {
  if (!is_open()) return Error();
  int fd = Fd(*this);
  // Marked closed before the system call, so that neither a second Close nor the destructor can
  // close the same number again after it has been given to another file.
  handle_ = kClosed;
  // The descriptor is gone after close even when it reports EINTR.
  if (::close(fd) != 0 && errno != EINTR) return SysFailure("close", path_, errno);
  return Error();
}

namespace {

// The process's umask. Linux shows it in /proc/self/status, which leaves it
// alone; elsewhere it is read by setting it, and set back at once.
mode_t ReadUmask() {
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, "Umask:", 6) == 0) {
        std::fclose(f);
        // The value is octal text after a tab: "Umask:\t0022" gives 022, since strtoul skips the
        // leading white space and stops at the line's end.
        return static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
      }
    }
    std::fclose(f);
  }
  const mode_t old = ::umask(022);
  ::umask(old);
  return old;
}

}  // namespace

bool CreatedWithMode(uint32_t mode) {
  // Read once, at the first call, and kept for the life of the process; a later change of the
  // umask is not noticed.
  static const mode_t mask = ReadUmask();
  // True when the umask takes no bit away from mode. With a mask of 022, 0600 stays 0600 and gives
  // true, while 0666 would become 0644 and gives false.
  return (static_cast<mode_t>(mode) & ~mask) == static_cast<mode_t>(mode);
}

// A directory opens here too and fails only at the first read. O_CLOEXEC keeps the descriptor out
// of programs that this process starts.
Result<File> OpenForReading(const std::string& path) {
  for (;;) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return FileAccess::Make(fd, path);
    if (errno != EINTR) return SysFailure("open", path, errno);
  }
}

// Fails with EEXIST when anything, even a dangling link, has the name, so success means that this
// call made the file. The umask still cuts mode.
Result<File> CreateExclusive(const std::string& path, uint32_t mode) {
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) return FileAccess::Make(fd, path);
    if (errno != EINTR) return SysFailure("open", path, errno);
  }
}

// An existing file is emptied as soon as it opens and keeps its permissions; mode applies only to
// a new one.
Result<File> OpenForWriting(const std::string& path, uint32_t mode) {
  for (;;) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) return FileAccess::Make(fd, path);
    if (errno != EINTR) return SysFailure("open", path, errno);
  }
}

Result<std::string> ReadFile(const std::string& path, size_t max_bytes) {
  Result<File> f = OpenForReading(path);
  if (!f.ok()) return f.error();
  std::string out;
  // A regular file tells its size, so it usually fits the first allocation;
  // devices and pipes tell 0 and grow as they go.
  struct stat st;
  if (::fstat(Fd(*f), &st) == 0 && st.st_size > 0) {
    // Only a hint: the loop below reads to the actual end even if the file has grown or shrunk
    // since, and a huge file reserves no more than the limit.
    out.reserve(std::min(static_cast<size_t>(st.st_size), max_bytes));
  }
  char buf[65536];
  for (;;) {
    Result<size_t> n = f->Read(buf, sizeof buf);
    if (!n.ok()) return n.error();
    if (*n == 0) return out;
    // out never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 100000 and
    // 65536 bytes held, 34464 more fit and a block of 40000 fails. A file of exactly max_bytes
    // passes, because the end is tested first.
    if (*n > max_bytes - out.size()) return SysFailure("read", path, EFBIG);
    out.append(buf, *n);
  }
}

Error Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    std::string both = from;
    both.append(" ").append(to);
    return SysFailure("rename", both, errno);
  }
  return Error();
}

Error RenameWhenReleased(const std::string& from, const std::string& to,
                         const std::function<Error()>& attempt) {
  // An open file never stops a rename here: nothing to wait for.
  return attempt ? attempt() : Rename(from, to);
}

Error Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return Error();
  int err = errno;
  // unlink refuses a directory with EISDIR on Linux and EPERM elsewhere, but EPERM has other
  // causes too, so rmdir settles it. If that also fails, the first error is the one reported.
  if (err == EISDIR || err == EPERM) {
    if (::rmdir(path.c_str()) == 0) return Error();
  }
  return SysFailure("remove", path, err);
}

// Works from the deepest element up: each call makes sure of its parent by recursion, then creates
// its own directory. A directory that already exists, also through a link, is a success and keeps
// its mode.
Error MkdirAll(const std::string& path, uint32_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return SysFailure("mkdir", path, ENOTDIR);
  }
  // Create the parent first. Trailing separators belong to this element.
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  // For "a/b//c/" end is 6, past the "c"; the last slash before it is at 4, the loop below moves
  // back over the double slash to 3, and the parent is "a/b". For "/a" the parent comes out empty
  // and is not created.
  size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  if (slash != std::string::npos && end > 0) {
    size_t pend = slash;
    while (pend > 0 && path[pend - 1] == '/') --pend;
    if (pend > 0) {
      if (Error err = MkdirAll(path.substr(0, pend), mode)) return err;
    }
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // Someone else may have created it meanwhile; that is fine.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
    return SysFailure("mkdir", path, err);
  }
  return Error();
}

Result<std::vector<std::string>> Glob(const std::string& pattern) {
  glob_t g{};
  int rc = ::glob(pattern.c_str(), 0, nullptr, &g);
  // Made before rc is examined, so that the early returns below release the list as well; g starts
  // zeroed, which leaves globfree nothing to do if glob filled in nothing.
  std::unique_ptr<glob_t, void (*)(glob_t*)> freer(&g, ::globfree);
  std::vector<std::string> out;
  // A pattern that matches nothing is an empty list, not an error.
  if (rc == GLOB_NOMATCH) return out;
  if (rc == GLOB_NOSPACE) return SysFailure("glob", pattern, ENOMEM);
  if (rc != 0) return SysFailure("glob", pattern, EIO);
  out.reserve(g.gl_pathc);
  for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  // glob sorts by the locale's collation; the callers want byte order.
  std::sort(out.begin(), out.end());
  return out;
}

// ---- Directories held open ----------------------------------------------------

struct DirAccess {
  static int Fd(const Dir& d) { return static_cast<int>(d.handle_); }
  static Dir Make(int fd, std::string path, std::string name) {
    return Dir(fd, std::move(path), std::move(name));
  }
};

namespace {

int DirFd(const Dir& d) { return DirAccess::Fd(d); }

// Descriptors that only name a directory (O_PATH) need no read permission
// on it, as a path on the way needs none.
#ifdef O_PATH
constexpr int kDirOpen = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// One path element: anything else would let an *at call climb out of the
// directory or reach through others.
bool OneElement(const std::string& name) {
  // The NUL test matters because the system sees only c_str(): "a\0b" would pass as one name and
  // then act on "a".
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Built without a system call, so a bad name fails with EINVAL before anything is touched.
Error NotOneElement(std::string_view op, const std::string& shown) {
  return SysFailure(op, shown, EINVAL);
}

}  // namespace

Dir::~Dir() {
  if (is_open()) ::close(DirFd(*this));
}

Dir::Dir(Dir&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), name_(std::move(other.name_)) {
  other.handle_ = kClosed;
}

Dir& Dir::operator=(Dir&& other) noexcept {
  if (this != &other) {
    if (is_open()) ::close(DirFd(*this));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    name_ = std::move(other.name_);
    other.handle_ = kClosed;
  }
  return *this;
}

Result<FileStat> Dir::Stat() const {
  struct stat st;
  if (::fstat(DirFd(*this), &st) != 0) return SysFailure("stat", path_, errno);
  return FromStat(st);
}

// A link at the end of path is followed, while anything but a directory is refused by O_DIRECTORY.
// The Dir's own name stays empty, because it was not reached from a parent.
Result<Dir> OpenDir(const std::string& path) {
  for (;;) {
    int fd = ::open(path.c_str(), kDirOpen);
    if (fd >= 0) return DirAccess::Make(fd, path, "");
    if (errno != EINTR) return SysFailure("open", path, errno);
  }
}

// Looks the name up from the parent's descriptor, so a parent that has been renamed or replaced at
// its path does not redirect it. shown is used only for messages and the new Dir's path.
Result<Dir> OpenSubdir(const Dir& parent, const std::string& name, const std::string& shown,
                       bool follow_link) {
  if (!OneElement(name)) return NotOneElement("open", shown);
  const int flags = kDirOpen | (follow_link ? 0 : O_NOFOLLOW);
  for (;;) {
    int fd = ::openat(DirFd(parent), name.c_str(), flags);
    if (fd >= 0) return DirAccess::Make(fd, shown, name);
    // Saved at once, because the fstatat below may overwrite errno.
    const int err = errno;
    if (err == EINTR) continue;
    // A link is refused as "not a directory" (or ELOOP without O_PATH);
    // the name itself tells a link from a file.
    if (!follow_link && (err == ENOTDIR || err == ELOOP)) {
      struct stat st;
      // This look only words a failure that has already happened; O_NOFOLLOW did the refusing, so
      // a change of the name in between can alter the message but not let a link through.
      if (::fstatat(DirFd(parent), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        // Carries both the ELOOP code and the ErrIsLink sentinel.
        return Error::WithDetail("open " + shown + ": " + ErrIsLink().message(),
                                 std::make_shared<SysError>(ELOOP, "open", ErrIsLink().message()),
                                 ErrIsLink());
      }
    }
    return SysFailure("open", shown, err);
  }
}

// Creates one level only and, unlike MkdirAll, reports a directory that is already there as a
// failure with EEXIST.
Error MakeSubdir(const Dir& parent, const std::string& name, const std::string& shown,
                 uint32_t mode) {
  if (!OneElement(name)) return NotOneElement("mkdir", shown);
  if (::mkdirat(DirFd(parent), name.c_str(), static_cast<mode_t>(mode)) == 0) return Error();
  return SysFailure("mkdir", shown, errno);
}

Result<File> CreateExclusiveIn(const Dir& dir, const std::string& name, const std::string& shown,
                               uint32_t mode) {
  if (!OneElement(name)) return NotOneElement("open", shown);
  for (;;) {
    // O_EXCL alone already refuses a link at the name; O_NOFOLLOW says so.
    int fd = ::openat(DirFd(dir), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(mode));
    if (fd >= 0) return FileAccess::Make(fd, shown);
    if (errno != EINTR) return SysFailure("open", shown, errno);
  }
}

Result<FileStat> LstatIn(const Dir& dir, const std::string& name, const std::string& shown) {
  if (!OneElement(name)) return NotOneElement("lstat", shown);
  struct stat st;
  if (::fstatat(DirFd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return SysFailure("lstat", shown, errno);
  }
  return FromStat(st);
}

Result<std::vector<DirEntry>> ReadDirOf(const Dir& dir) {
  // A descriptor of its own that can be read (an O_PATH one cannot), for
  // the directory the Dir holds whatever its path says now.
  int fd = ::openat(DirFd(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysFailure("open", dir.path(), errno);
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(fd);
    // A failed fdopendir leaves fd with this function, hence the close above. Once it succeeds,
    // the stream owns fd and closedir closes it.
    return SysFailure("open", dir.path(), err);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    struct dirent* de = ::readdir(d);
    if (de == nullptr) {
      if (errno != 0) return SysFailure("readdirent", dir.path(), errno);
      break;
    }
    std::string_view name(de->d_name);
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name.assign(name);
    if (de->d_type == DT_UNKNOWN) {
      struct stat st;
      // Looked up from the held directory, not by joining its path, so the answer concerns the
      // same directory that is being listed.
      e.is_dir = ::fstatat(DirFd(dir), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(st.st_mode);
    } else {
      e.is_dir = de->d_type == DT_DIR;
    }
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

// A rename here moves only the name: the file keeps its inode and device.
bool RenameKeepsIdentity() { return true; }

// A single system call both checks for and takes the name, so no file can appear at to in between
// and be overwritten. False covers every failure, including a taken name, a bad one and a system
// or file system without this operation.
bool RenameInIfFree(const Dir& dir, const std::string& from, const std::string& to) {
  if (!OneElement(from) || !OneElement(to)) return false;
#ifdef RENAME_NOREPLACE
  return ::renameat2(DirFd(dir), from.c_str(), DirFd(dir), to.c_str(), RENAME_NOREPLACE) == 0;
#else
  return false;
#endif
}

// Replaces an existing file at to, unlike RenameInIfFree. Both names are looked up from the same
// descriptor, so the file cannot leave the directory.
Error RenameIn(const Dir& dir, const std::string& from, const std::string& to,
               const std::string& from_shown, const std::string& to_shown) {
  const std::string both = from_shown + " " + to_shown;
  if (!OneElement(from) || !OneElement(to)) return NotOneElement("rename", both);
  if (::renameat(DirFd(dir), from.c_str(), DirFd(dir), to.c_str()) != 0) {
    return SysFailure("rename", both, errno);
  }
  return Error();
}

const std::vector<std::chrono::milliseconds>& HeldFilePauses() {
  // An open file never stops a rename here: nothing to wait for.
  static const std::vector<std::chrono::milliseconds> none;
  return none;
}

bool HeldByAnotherProgram(const Error&, const Dir&, const std::string&, const std::string&) {
  return false;
}

Error HeldFileFailure(const Error& err, const Dir&, const std::string&, const std::string&,
                      const std::string&, const std::string&) {
  return err;
}

Error RenameInWhenReleased(const Dir& dir, const std::string& from, const std::string& to,
                           const std::string& from_shown, const std::string& to_shown,
                           const std::function<Error()>& attempt) {
  // An open file never stops a rename here: nothing to wait for.
  return attempt ? attempt() : RenameIn(dir, from, to, from_shown, to_shown);
}

Error RemoveIn(const Dir& dir, const std::string& name, const std::string& shown) {
  if (!OneElement(name)) return NotOneElement("remove", shown);
  // With flags 0 this removes files and links but no directories, unlike Remove; a link goes
  // itself, not its target.
  if (::unlinkat(DirFd(dir), name.c_str(), 0) == 0) return Error();
  return SysFailure("remove", shown, errno);
}

Result<std::string> RealPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it must go back through
  // free.
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), ::free);
  if (!real) return SysFailure("realpath", path, errno);
  return std::string(real.get());
}

// Folds only ASCII letters, so "README" matches "readme" while accented letters must match byte
// for byte. This folding never changes a length, which makes the size test a valid first step.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace corvane::platform
