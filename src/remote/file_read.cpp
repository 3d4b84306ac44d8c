#include "remote/file_read.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "remote/mask.h"

namespace corvane::remote {

namespace {

Error FailedTo(const char* op, std::string_view path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  auto detail = std::make_shared<FileReadError>();
  detail->errno_value = err;
  return Error::WithDetail(std::string(op) + " " + ShownPath(path) + ": " + reason, detail);
}

}  // namespace

bool FileReadError::not_found() const {
  return errno_value == ENOENT || errno_value == ENOTDIR || errno_value == ENAMETOOLONG;
}

Result<std::string> ReadWholeFile(std::string_view path) {
  std::string name(path);
  errno = 0;
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(name.c_str(), "rb"), &std::fclose);
  if (!f) return FailedTo("open", path, errno ? errno : ENOENT);
  std::string out;
  char buf[65536];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, f.get());
    out.append(buf, n);
    if (n < sizeof buf) {
      if (std::ferror(f.get())) return FailedTo("read", path, errno ? errno : EIO);
      break;
    }
  }
  return out;
}

}  // namespace corvane::remote
