// The Windows files' shared helpers: text between UTF-8 (the program's) and
// UTF-16 (the wide Win32 API's), paths for the wide API, and one way of turning a Win32 error code
// into the platform's error form "<op> <path>: <reason>" (see fs.h). Internal
// to platform/: only the *_windows.cpp files include it.
//
// The reasons that callers look for inside messages read as on POSIX ("no
// such file or directory", "file exists", "permission denied", "is a
// directory", "too many open files" ...); other codes keep the system's own
// text.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::platform::windows {

/// ERROR_DIRECTORY_NOT_SUPPORTED ("An operation is not supported on a
/// directory"), which older SDK headers lack: the code of the failures
/// reported as "is a directory" (a directory opened, read or replaced as a
/// file).
inline constexpr uint32_t kErrorIsADirectory = 336;

/// UTF-8 to UTF-16. Invalid UTF-8 sequences become U+FFFD.
std::wstring Wide(std::string_view utf8);
/// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string Utf8(std::wstring_view wide);

/// `path` made absolute against the working directory (GetFullPathNameW);
/// empty when the system cannot resolve it.
std::wstring FullPathName(const std::wstring& path);

/// `path` as the wide API takes it, with "\" as its only separator. A path
/// that is MAX_PATH characters or more once resolved against the working
/// directory (a short relative path in a deep working directory too) is made
/// absolute and given the "\\?\" prefix (which the system takes literally:
/// cleaned, with "\" only), so that long paths work whether or not the
/// system has them switched on for every program. Only for the system:
/// messages show the path as given.
std::wstring SysPath(std::string_view path);

/// The system's text for `code` (FormatMessageW), without the trailing line
/// end and full stop ("The system cannot find the file specified").
std::string SystemText(uint32_t code);

/// The reason that messages carry for `code`: the POSIX wording for the
/// codes that have a POSIX counterpart, the system's text with its first
/// letter in lower case otherwise.
std::string Reason(uint32_t code);

/// "<op> <path>: <reason>" with a SysError detail holding `code`, and
/// ErrNotExist(), ErrExist() or ErrTooManyOpenFiles() attached as cause
/// where `code` says so.
Error SysFailure(std::string_view op, std::string_view path, uint32_t code);

/// The same with a reason of the caller's (the code stays `code`).
Error SysFailureWithReason(std::string_view op, std::string_view path, uint32_t code,
                           std::string reason);

}  // namespace corvane::platform::windows
