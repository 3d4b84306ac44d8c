// Waiting on many sockets at once, for a loop that drives hundreds of
// connections from one thread.
//
// Why not libcurl's own wait (curl_multi_poll): it hands the system every
// socket on every wait and then looks at every transfer, so with a few
// hundred transfers in flight each finished request cost work in proportion
// to all of them. This waiter reports only the sockets that are ready, so
// the loop touches only those. Readiness is level-triggered on every host: a
// socket that stays writable is reported on every wait (Windows' event
// objects report it once, which stalled uploads).
//
// Thread-safety: Watch and Wait belong to the one thread that drives the
// loop; Wake may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/error.h"

namespace corvane::platform {

/// A socket as the host names it (a descriptor on POSIX, a SOCKET on
/// Windows), widened so that one type holds both.
using NativeSocket = std::uintptr_t;

/// Readiness bits.
inline constexpr unsigned kSocketRead = 1;
inline constexpr unsigned kSocketWrite = 2;
/// Reported only: the socket failed or the peer hung up; reading or writing
/// it tells how.
inline constexpr unsigned kSocketError = 4;

struct SocketReady {
  NativeSocket sock = 0;
  unsigned events = 0;
};

class SocketWaiter {
 public:
  /// A waiter, or the system's reason it could not make one.
  static Result<std::unique_ptr<SocketWaiter>> Create();
  virtual ~SocketWaiter() = default;

  /// Watches `sock` for `events` (kSocketRead | kSocketWrite), replacing
  /// what it was watched for; 0 stops watching it. Call with 0 before the
  /// socket is closed.
  virtual Error Watch(NativeSocket sock, unsigned events) = 0;

  /// Waits at most `timeout` for a watched socket to be ready or for Wake,
  /// and replaces `*ready` with the sockets that are ready (empty when the
  /// time ran out or only Wake ended the wait). A Wake that came before the
  /// wait ends it at once; several Wakes count as one.
  virtual Error Wait(std::chrono::milliseconds timeout, std::vector<SocketReady>* ready) = 0;

  /// Ends the current or the next Wait.
  virtual void Wake() = 0;
};

}  // namespace corvane::platform
