// Thread-safety: see file_read.h.
#include "remote/file_read.h"

#include <memory>

#include "platform/fs.h"
#include "remote/mask.h"

namespace corvane::remote {

Result<std::string> ReadWholeFile(std::string_view path) {
  // Far above any token or credentials document; only keeps a device named
  // by mistake from filling memory.
  constexpr size_t kMaxFileBytes = 64 << 20;
  Result<std::string> contents = platform::ReadFile(std::string(path), kMaxFileBytes);
  if (contents.ok()) return contents;
  // The platform's message shows the path; this one must show it masked, so
  // it is worded again from the failure's parts (which it always carries).
  const auto* sys = contents.error().As<platform::SysError>();
  auto detail = std::make_shared<FileReadError>();
  detail->not_found = platform::NamesNoFile(contents.error());
  const std::string op = sys ? sys->op : "read";
  const std::string reason = sys ? sys->reason : "unknown error";
  return Error::WithDetail(op + " " + ShownPath(path) + ": " + reason, detail);
}

}  // namespace corvane::remote
