// Thread-safety: see sys_error_windows.h.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>

#include "base/terminal_text.h"
#include "platform/fs.h"
#include "platform/sys_error_windows.h"

namespace corvane::platform::windows {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int len = static_cast<int>(utf8.size());
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, out.data(), n);
  return out;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int len = static_cast<int>(wide.size());
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring FullPathName(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::wstring();
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return std::wstring();
  full.resize(n);
  return full;
}

std::wstring SysPath(std::string_view path) {
  std::wstring w = Wide(path);
  auto sep = [](wchar_t c) { return c == L'/' || c == L'\\'; };
  // Leave room below MAX_PATH for a file name that the system appends (a
  // directory's own limit is MAX_PATH - 12).
  constexpr size_t kShort = MAX_PATH - 12;
  if (w.rfind(L"\\\\?\\", 0) == 0) return w;
  // Backslashes only: the system takes either separator, but Wine resolves
  // a path that starts with "/" as a host path, by a route of its own that
  // cuts it at 260 bytes, while the same path with backslashes goes through
  // its drive letters whole.
  for (wchar_t& c : w) {
    if (c == L'/') c = L'\\';
  }
  // A full path ("C:\...", "\\server\share\...") is as long as it looks; a
  // relative one ("dl\x.txt", "\x", "C:x") grows by the working directory
  // it resolves against, which may be long already.
  const bool full_path = (w.size() >= 3 && w[1] == L':' && sep(w[2])) ||
                         (w.size() >= 2 && sep(w[0]) && sep(w[1]));
  if (full_path && w.size() < kShort) return w;
  const std::wstring full = FullPathName(w);
  if (full.empty()) return w;
  // Short enough once resolved: the path as written does the same.
  if (full.size() < kShort) return w;
  if (full.size() >= 2 && sep(full[0]) && sep(full[1])) {
    if (full.size() >= 3 && (full[2] == L'?' || full[2] == L'.')) return full;
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

std::string SystemText(uint32_t code) {
  wchar_t* buf = nullptr;
  // English where the system has it, so that messages read alike on every
  // installation; the user's language otherwise.
  DWORD n = 0;
  for (DWORD lang : {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), DWORD{0}}) {
    n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, lang, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    if (n > 0) break;
  }
  if (n == 0 || buf == nullptr) return "error " + std::to_string(code);
  std::unique_ptr<wchar_t, HLOCAL (*)(HLOCAL)> owner(buf, LocalFree);
  std::wstring_view text(buf, n);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' ||
                           text.back() == L' ' || text.back() == L'.')) {
    text.remove_suffix(1);
  }
  return Utf8(text);
}

namespace {

// The codes that mean what ENOENT and EEXIST mean on POSIX: the reason and
// the attached cause (ErrNotExist, ErrExist) both follow from these.
bool MeansNotFound(uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      return true;
    default:
      return false;
  }
}

bool MeansExists(uint32_t code) {
  return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}

}  // namespace

std::string Reason(uint32_t code) {
  if (MeansNotFound(code)) return "no such file or directory";
  if (MeansExists(code)) return "file exists";
  switch (code) {
    case ERROR_TOO_MANY_OPEN_FILES:
      return "too many open files";
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return "permission denied";
    case ERROR_DIRECTORY:
      return "not a directory";
    case kErrorIsADirectory:
      return "is a directory";
    case ERROR_DIR_NOT_EMPTY:
      return "directory not empty";
    case ERROR_WRITE_PROTECT:
      return "read-only file system";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "no space left on device";
    case ERROR_FILE_TOO_LARGE:
      return "file too large";
    case ERROR_FILENAME_EXCED_RANGE:
      return "file name too long";
    case ERROR_NOT_SAME_DEVICE:
      return "invalid cross-device link";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "cannot allocate memory";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return "broken pipe";
    case ERROR_HANDLE_EOF:
      return "EOF";
    default:
      break;
  }
  std::string s = SystemText(code);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error SysFailureWithReason(std::string_view op, std::string_view path, uint32_t code,
                           std::string reason) {
  std::string msg;
  msg.reserve(op.size() + path.size() + reason.size() + 3);
  msg.append(op);
  // The path may come from outside (an argument, a token, a pasted line
  // with its line end): it must not end the message's line.
  if (!path.empty()) msg.append(" ").append(EscapeValue(path));
  msg.append(": ").append(reason);
  Error cause;
  if (MeansNotFound(code)) cause = ErrNotExist();
  if (MeansExists(code)) cause = ErrExist();
  if (code == ERROR_TOO_MANY_OPEN_FILES) cause = ErrTooManyOpenFiles();
  return Error::WithDetail(std::move(msg),
                           std::make_shared<SysError>(static_cast<int>(code), std::string(op),
                                                      std::move(reason)),
                           cause);
}

Error SysFailure(std::string_view op, std::string_view path, uint32_t code) {
  return SysFailureWithReason(op, path, code, Reason(code));
}

}  // namespace corvane::platform::windows
