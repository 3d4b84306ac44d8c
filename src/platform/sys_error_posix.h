// The POSIX files' one way of turning an errno into the platform's error
// form "<op> <path>: <reason>" (see fs.h). Internal to platform/: only the
// *_posix.cpp files include it.
//
// Thread-safety: pure functions (strerror_r, never the shared strerror).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::platform::posix {

/// The system's text for `code` exactly as the C library words it
/// ("Connection refused").
std::string SystemText(int code);

/// The system's text for `code` with its first letter in lower case, so that
/// messages read alike on every host ("no such file or directory", "too many
/// open files"): callers look for such phrases inside messages. A leading
/// abbreviation ("EOF") keeps its case.
std::string Reason(int code);

/// "<op> <path>: <reason>" with a SysError detail, and ErrNotExist() or
/// ErrExist() attached as cause where `code` says so.
Error SysFailure(std::string_view op, std::string_view path, int code);

}  // namespace corvane::platform::posix
