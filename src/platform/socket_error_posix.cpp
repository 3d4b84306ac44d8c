// POSIX implementation of the socket error reading: the numbers are errno
// values.
//
// Thread-safety: see socket_error.h.
#include <cerrno>

#include "platform/socket_error.h"
#include "platform/sys_error_posix.h"

namespace corvane::platform {

SocketErrorKind ClassifySocketError(long code) {
  switch (code) {
    case 0:
      return SocketErrorKind::kNone;
    case ECONNREFUSED:
      return SocketErrorKind::kRefused;
    case ECONNRESET:
      return SocketErrorKind::kReset;
    case ETIMEDOUT:
      return SocketErrorKind::kTimedOut;
    case EMFILE:
    case ENFILE:
      return SocketErrorKind::kTooManyOpenFiles;
    default:
      return SocketErrorKind::kOther;
  }
}

std::string SocketErrorText(long code) { return posix::SystemText(static_cast<int>(code)); }

}  // namespace corvane::platform
