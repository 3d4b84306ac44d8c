// Thread-safety: see sys_error_posix.h.
#include "platform/sys_error_posix.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/terminal_text.h"
#include "platform/fs.h"

namespace corvane::platform::posix {

std::string SystemText(int code) {
  char buf[256];
  // The GNU variant may return a pointer to a static string and leave buf untouched, so only the
  // returned pointer is used.
  const char* text = strerror_r(code, buf, sizeof buf);  // GNU variant
  return text ? text : "unknown error";
}

std::string Reason(int code) {
  std::string s = SystemText(code);
  // Lowers a capital only when no second capital follows: "No such file" becomes "no such file",
  // while "EOF" stays as it is.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error SysFailure(std::string_view op, std::string_view path, int code) {
  std::string reason = Reason(code);
  std::string msg;
  msg.reserve(op.size() + path.size() + reason.size() + 3);
  msg.append(op);
  // The path may come from outside (an argument, a token, a pasted line
  // with its line end): it must not end the message's line.
  if (!path.empty()) msg.append(" ").append(EscapeValue(path));
  msg.append(": ").append(reason);
  Error cause;
  if (code == ENOENT) cause = ErrNotExist();
  if (code == EEXIST) cause = ErrExist();
  if (code == EMFILE || code == ENFILE) cause = ErrTooManyOpenFiles();
  return Error::WithDetail(std::move(msg),
                           std::make_shared<SysError>(code, std::string(op), std::move(reason)),
                           cause);
}

}  // namespace corvane::platform::posix
