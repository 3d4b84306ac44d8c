// The waiter on Windows: WSAPoll, which is level-triggered (unlike the event
// objects of WSAEventSelect, which report a writable socket once), and a UDP
// socket connected to itself for Wake.
//
// Thread-safety: see socket_wait.h. Wake only sends a datagram, which
// Winsock allows from any thread.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <unordered_map>

#include "platform/socket_wait.h"
#include "platform/sys_error_windows.h"

namespace corvane::platform {

namespace {

using windows::SysFailure;

class PollWaiter final : public SocketWaiter {
 public:
  explicit PollWaiter(SOCKET wake) : wake_(wake) {
    WSAPOLLFD w{};
    w.fd = wake_;
    w.events = POLLRDNORM;
    fds_.push_back(w);
  }
  ~PollWaiter() override {
    closesocket(wake_);
    WSACleanup();
  }

  Error Watch(NativeSocket sock, unsigned events) override {
    const SOCKET s = static_cast<SOCKET>(sock);
    auto it = index_.find(s);
    if (events == 0) {
      if (it == index_.end()) return Error();
      // Swap-remove keeps the array dense and the update constant-time.
      const size_t i = it->second;
      index_.erase(it);
      if (i != fds_.size() - 1) {
        fds_[i] = fds_.back();
        index_[fds_[i].fd] = i;
      }
      fds_.pop_back();
      return Error();
    }
    const SHORT want = static_cast<SHORT>(((events & kSocketRead) ? POLLRDNORM : 0) |
                                          ((events & kSocketWrite) ? POLLWRNORM : 0));
    if (it != index_.end()) {
      fds_[it->second].events = want;
      return Error();
    }
    WSAPOLLFD p{};
    p.fd = s;
    p.events = want;
    index_[s] = fds_.size();
    fds_.push_back(p);
    return Error();
  }

  Error Wait(std::chrono::milliseconds timeout, std::vector<SocketReady>* ready) override {
    ready->clear();
    const long long ms = std::clamp<long long>(timeout.count(), 0, 1 << 30);
    for (WSAPOLLFD& p : fds_) p.revents = 0;
    const int n = WSAPoll(fds_.data(), static_cast<ULONG>(fds_.size()), static_cast<INT>(ms));
    if (n == SOCKET_ERROR) return SysFailure("WSAPoll", "", static_cast<uint32_t>(WSAGetLastError()));
    if (n == 0) return Error();
    if (fds_[0].revents != 0) {
      char buf[64];
      while (recv(wake_, buf, sizeof buf, 0) > 0) {
      }
    }
    for (size_t i = 1; i < fds_.size(); ++i) {
      const SHORT r = fds_[i].revents;
      if (r == 0) continue;
      unsigned bits = 0;
      if (r & POLLRDNORM) bits |= kSocketRead;
      if (r & POLLWRNORM) bits |= kSocketWrite;
      if (r & (POLLERR | POLLHUP | POLLNVAL)) bits |= kSocketError;
      ready->push_back({static_cast<NativeSocket>(fds_[i].fd), bits});
    }
    return Error();
  }

  void Wake() override {
    const char one = 1;
    // A full buffer means a wake-up is pending anyway.
    send(wake_, &one, 1, 0);
  }

 private:
  SOCKET wake_;
  // fds_[0] is the wake socket; index_ maps every other socket to its slot.
  std::vector<WSAPOLLFD> fds_;
  std::unordered_map<SOCKET, size_t> index_;
};

}  // namespace

Result<std::unique_ptr<SocketWaiter>> SocketWaiter::Create() {
  WSADATA data;
  if (int rc = WSAStartup(MAKEWORD(2, 2), &data); rc != 0) {
    return SysFailure("WSAStartup", "", static_cast<uint32_t>(rc));
  }
  auto fail = [](const char* op) {
    const auto code = static_cast<uint32_t>(WSAGetLastError());
    WSACleanup();
    return SysFailure(op, "", code);
  };
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  u_long nonblocking = 1;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
    const auto code = static_cast<uint32_t>(WSAGetLastError());
    closesocket(s);
    WSACleanup();
    return SysFailure("wake socket", "", code);
  }
  return std::unique_ptr<SocketWaiter>(new PollWaiter(s));
}

}  // namespace corvane::platform
