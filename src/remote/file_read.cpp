// Thread-safety: see file_read.h.
#include "remote/file_read.h"

#include <memory>

#include "base/terminal_text.h"
#include "base/text_file.h"
#include "platform/fs.h"
#include "remote/mask.h"

namespace corvane::remote {

Result<std::string> ReadWholeFile(std::string_view path) {
  // Far above any token or credentials document; only keeps a device named
  // by mistake from filling memory.
  constexpr size_t kMaxFileBytes = 64 << 20;
  // A path pasted with its line end must not split the error line.
  const std::string shown = EscapeValue(ShownPath(path));
  Result<std::string> contents = platform::ReadFile(std::string(path), kMaxFileBytes);
  if (contents.ok()) {
    Result<std::string> text = DecodeTextFile(*contents);
    if (!text.ok()) {
      return Error::WithDetail("read " + shown + ": " + text.error().message(),
                               std::make_shared<FileReadError>());
    }
    return text;
  }
  // The platform's message shows the path; this one must show it masked, so
  // it is worded again from the failure's parts (which it always carries).
  const auto* sys = contents.error().As<platform::SysError>();
  auto detail = std::make_shared<FileReadError>();
  detail->not_found = platform::NamesNoFile(contents.error());
  const std::string op = sys ? sys->op : "read";
  const std::string reason = sys ? sys->reason : "unknown error";
  return Error::WithDetail(op + " " + shown + ": " + reason, detail);
}

}  // namespace corvane::remote
