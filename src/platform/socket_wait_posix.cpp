// The waiter on Linux: epoll, level-triggered, and an eventfd for Wake.
//
// Thread-safety: see socket_wait.h. Wake only writes to the eventfd, which
// the kernel serialises.
#include "platform/socket_wait.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <unordered_set>

#include "platform/sys_error_posix.h"

namespace corvane::platform {

namespace {

using posix::SysFailure;

class EpollWaiter final : public SocketWaiter {
 public:
  EpollWaiter(int epfd, int wakefd) : epfd_(epfd), wakefd_(wakefd) {}
  ~EpollWaiter() override {
    ::close(wakefd_);
    ::close(epfd_);
  }

  Error Watch(NativeSocket sock, unsigned events) override {
    const int fd = static_cast<int>(sock);
    auto it = watched_.find(fd);
    if (events == 0) {
      if (it == watched_.end()) return Error();
      watched_.erase(it);
      // The descriptor may already be gone; it then left the set by itself.
      if (::epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr) != 0 && errno != EBADF &&
          errno != ENOENT) {
        return SysFailure("epoll_ctl", "", errno);
      }
      return Error();
    }
    epoll_event ev{};
    ev.events = ((events & kSocketRead) ? EPOLLIN : 0u) | ((events & kSocketWrite) ? EPOLLOUT : 0u);
    ev.data.fd = fd;
    const bool known = it != watched_.end();
    if (::epoll_ctl(epfd_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0) {
      // A descriptor closed and reopened under the same number without a
      // Watch(…, 0) in between is no longer in the set: add it again.
      if (!(known && errno == ENOENT && ::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) == 0)) {
        return SysFailure("epoll_ctl", "", errno);
      }
    }
    if (!known) watched_.insert(fd);
    return Error();
  }

  Error Wait(std::chrono::milliseconds timeout, std::vector<SocketReady>* ready) override {
    ready->clear();
    const long long ms = std::max<long long>(0, timeout.count());
    const int n = ::epoll_wait(epfd_, events_, kBatch, static_cast<int>(std::min<long long>(ms, 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) return Error();
      return SysFailure("epoll_wait", "", errno);
    }
    for (int i = 0; i < n; ++i) {
      const epoll_event& ev = events_[i];
      if (ev.data.fd == wakefd_) {
        uint64_t count = 0;
        // Nonblocking: a second reader of the same wake-up finds nothing.
        [[maybe_unused]] ssize_t got = ::read(wakefd_, &count, sizeof count);
        continue;
      }
      unsigned bits = 0;
      if (ev.events & EPOLLIN) bits |= kSocketRead;
      if (ev.events & EPOLLOUT) bits |= kSocketWrite;
      if (ev.events & (EPOLLERR | EPOLLHUP)) bits |= kSocketError;
      ready->push_back({static_cast<NativeSocket>(ev.data.fd), bits});
    }
    return Error();
  }

  void Wake() override {
    const uint64_t one = 1;
    // A full counter (never in practice) means a wake-up is pending anyway.
    [[maybe_unused]] ssize_t put = ::write(wakefd_, &one, sizeof one);
  }

 private:
  // Sockets reported per wait; more ready ones are reported by the next
  // wait, since readiness is level-triggered.
  static constexpr int kBatch = 256;
  int epfd_;
  int wakefd_;
  std::unordered_set<int> watched_;
  epoll_event events_[kBatch];
};

}  // namespace

Result<std::unique_ptr<SocketWaiter>> SocketWaiter::Create() {
  const int epfd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epfd < 0) return SysFailure("epoll_create1", "", errno);
  const int wakefd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakefd < 0) {
    const int code = errno;
    ::close(epfd);
    return SysFailure("eventfd", "", code);
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wakefd;
  if (::epoll_ctl(epfd, EPOLL_CTL_ADD, wakefd, &ev) != 0) {
    const int code = errno;
    ::close(wakefd);
    ::close(epfd);
    return SysFailure("epoll_ctl", "", code);
  }
  return std::unique_ptr<SocketWaiter>(new EpollWaiter(epfd, wakefd));
}

}  // namespace corvane::platform
