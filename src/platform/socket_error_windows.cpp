// Windows implementation of the socket error reading: libcurl hands back
// Winsock codes (WSAECONNREFUSED ...), whose texts the system holds.
//
// Thread-safety: see socket_error.h.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#include "platform/socket_error.h"
#include "platform/sys_error_windows.h"

namespace corvane::platform {

SocketErrorKind ClassifySocketError(long code) {
  switch (code) {
    case 0:
      return SocketErrorKind::kNone;
    case WSAECONNREFUSED:
      return SocketErrorKind::kRefused;
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return SocketErrorKind::kReset;
    case WSAETIMEDOUT:
      return SocketErrorKind::kTimedOut;
    case WSAEMFILE:
    case WSAENOBUFS:
      return SocketErrorKind::kTooManyOpenFiles;
    default:
      return SocketErrorKind::kOther;
  }
}

std::string SocketErrorText(long code) {
  return windows::SystemText(static_cast<uint32_t>(code));
}

}  // namespace corvane::platform
