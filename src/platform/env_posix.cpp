// POSIX implementation of the platform services.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/env.h"

namespace corvane::platform {

namespace {
int Fd(Stream s) { return s == Stream::kStdout ? STDOUT_FILENO : STDERR_FILENO; }
}  // namespace

bool IsConsole(Stream stream) { return isatty(Fd(stream)) == 1; }

int ConsoleWidth(Stream stream) {
  if (!IsConsole(stream)) return 80;
  struct winsize ws {};
  if (ioctl(Fd(stream), TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 80;
  return ws.ws_col;
}

void EnableVirtualTerminal() {}

void UseBinaryStandardStreams() {}

void Write(Stream stream, std::string_view data) {
  int fd = Fd(stream);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

namespace {
// The watcher thread waits for SIGINT, SIGTERM and SIGHUP (the terminal
// closed) with sigwait; the signals are blocked in every thread (the mask is
// inherited), so only the watcher sees them and the default "terminate"
// action never runs: a closed terminal cancels the run like an interrupt,
// and the downloads in flight delete their temporary files.
std::mutex g_watch_mu;
// Heap-held and never destroyed: the process may exit (status 1 on an error)
// while the watcher still waits, and a joinable std::thread destroyed at exit
// would terminate the process.
std::thread* g_watcher = nullptr;
std::atomic<bool> g_watching{false};
sigset_t g_set;
}  // namespace

void WatchInterrupts(const Context& ctx) {
  std::lock_guard lock(g_watch_mu);
  if (g_watching) return;
  sigemptyset(&g_set);
  sigaddset(&g_set, SIGINT);
  sigaddset(&g_set, SIGTERM);
  sigaddset(&g_set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &g_set, nullptr);
  g_watching = true;
  g_watcher = new std::thread([ctx] {
    int requests = 0;
    for (;;) {
      int sig = 0;
      if (sigwait(&g_set, &sig) != 0) continue;
      if (!g_watching) return;  // woken by StopWatchingInterrupts
      // The first request stops the work; a second one also stops the
      // clean-up that the first leaves running.
      if (++requests == 1) {
        ctx.Cancel();
      } else {
        ctx.Abandon();
      }
    }
  });
}

void StopWatchingInterrupts() {
  std::lock_guard lock(g_watch_mu);
  if (!g_watching) return;
  g_watching = false;
  // Wake the watcher with a signal directed at it; it sees the flag and ends.
  pthread_kill(g_watcher->native_handle(), SIGTERM);
  g_watcher->join();
  delete g_watcher;
  g_watcher = nullptr;
  // Requests that arrived while the watch held were already answered (the
  // run was cancelled); consume any still pending so that unblocking does not
  // deliver them with their default, process-ending action.
  const timespec zero{};
  while (sigtimedwait(&g_set, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_UNBLOCK, &g_set, nullptr);
}

void RaiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = raised.rlim_max;
    // A refusal leaves the limit as it was.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  // Grow the descriptor table now, while this is the only thread. Linux
  // grows it by doubling as descriptors are opened, and once threads share
  // it every growth waits for a grace period of its own (synchronize_rcu in
  // expand_files) while every thread that opens a file waits behind it: a
  // copy of small objects, whose hundreds of transfers each hold a file, a
  // directory and a connection, spent most of its wall time there. The
  // table is never shrunk; 2048 slots cost 16 KiB.
  constexpr rlim_t kRoom = 2048;
  const rlim_t room = lim.rlim_cur == RLIM_INFINITY ? kRoom : std::min(lim.rlim_cur, kRoom);
  if (room < 2) return;
  const int high = static_cast<int>(room - 1);
  // An open descriptor there (inherited) means the table has room already;
  // it must not be replaced.
  if (::fcntl(high, F_GETFD) != -1 || errno != EBADF) return;
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe < 0) return;
  if (probe != high && ::dup3(probe, high, O_CLOEXEC) == high) ::close(high);
  ::close(probe);
}

std::optional<std::string> Getenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string GetenvOr(const std::string& name, const std::string& fallback) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : fallback;
}

Error Setenv(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
    return Error::New("setenv " + name + ": " + std::strerror(errno));
  }
  return Error();
}

Error Unsetenv(const std::string& name) {
  if (::unsetenv(name.c_str()) != 0) {
    return Error::New("unsetenv " + name + ": " + std::strerror(errno));
  }
  return Error();
}

Result<std::string> ExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return Error::New(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
  buf.resize(static_cast<size_t>(n));
  return buf;
}

Error SetHidden(const std::string&) { return Error(); }

const char* OsName() { return "linux"; }
const char* ArchName() { return "amd64"; }
const char* ExeSuffix() { return ""; }

}  // namespace corvane::platform
