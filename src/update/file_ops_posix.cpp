// POSIX implementation of FileOps.
//
// Thread-safety: stateless; safe from any thread.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/env.h"
#include "update/file_ops.h"

namespace corvane::update {

namespace {

// The system's reason in the lower-case form the rest of the program's file
// errors use ("no such file or directory").
std::string Reason(int err) {
  std::string r = std::strerror(err);
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z')) {
    r[0] = static_cast<char>(r[0] - 'A' + 'a');
  }
  return r;
}

Error PathError(const char* op, const std::string& path, int err) {
  return Error::New(std::string(op) + " " + path + ": " + Reason(err));
}

class PosixFileOps : public FileOps {
 public:
  Error WriteFile(const std::string& path, std::string_view data, unsigned mode) override {
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return PathError("open", path, errno);
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::write(fd, data.data() + off, data.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        return PathError("write", path, err);
      }
      off += static_cast<size_t>(n);
    }
    // The file is about to be renamed over the program: make sure its bytes
    // are on disk first, so a crash cannot leave a truncated executable.
    if (::fsync(fd) != 0) {
      int err = errno;
      ::close(fd);
      return PathError("sync", path, err);
    }
    if (::close(fd) != 0) return PathError("close", path, errno);
    return Error();
  }

  Error Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return PathError("remove", path, errno);
    return Error();
  }

  Error Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return Error::New("rename " + from + " " + to + ": " + Reason(errno));
    }
    return Error();
  }

  Error SetHidden(const std::string& path) override { return platform::SetHidden(path); }
};

}  // namespace

FileOps& HostFileOps() {
  static PosixFileOps ops;
  return ops;
}

}  // namespace corvane::update
