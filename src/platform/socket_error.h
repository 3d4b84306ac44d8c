// What an operating-system error number reported for a network connection
// means. libcurl hands back the system's own number for a failed connect,
// send or receive (CURLINFO_OS_ERRNO): errno on POSIX, a Winsock code
// (WSAECONNREFUSED ...) on Windows, so reading it takes one file per host.
//
// Thread-safety: pure functions.
#pragma once

#include <string>

namespace corvane::platform {

enum class SocketErrorKind {
  kNone,      // 0: no system error was recorded
  kRefused,   // nobody listens at the address
  kReset,     // the peer reset the connection
  kTimedOut,  // the system gave up waiting for the peer
  kTooManyOpenFiles,  // no descriptor was left for the socket
  kOther,
};

/// The kind of the socket error `code`.
SocketErrorKind ClassifySocketError(long code);

/// The system's text for the socket error `code`, worded as the system words
/// it ("Network is unreachable").
std::string SocketErrorText(long code);

}  // namespace corvane::platform
