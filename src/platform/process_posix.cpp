// POSIX implementation of the child processes: "/bin/sh -c <command line>"
// started with posix_spawn in a process group of its own, its standard
// output a pipe that this process reads.
//
// The child starts with no signal blocked (this process blocks the
// interrupt signals in every thread for its watcher, and a child would
// inherit that) and with SIGPIPE's default action, so that a command still
// writing when its output is no longer read ends. Ending the command means
// SIGKILL to its whole group: the shell and whatever it started, which
// would otherwise live on and keep the pipe open.
//
// Thread-safety: see process.h. No state is kept between calls.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "platform/process.h"
#include "platform/sys_error_posix.h"

extern char** environ;

namespace corvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the run context and the clock: an interrupt
// ends the command within this.
constexpr auto kSlice = std::chrono::milliseconds(50);

class PipeEnd {
 public:
  explicit PipeEnd(int fd = -1) : fd_(fd) {}
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd() { Close(); }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The exit status that waitpid gave, or -1.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Waits for the child (already told to end) and gives its exit code.
int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return ExitCode(status);
}

// Ends the child's whole group and waits for the child. The child is not
// yet waited for, so its pid (and with it the group's id) is still its own.
int EndGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  return Reap(pid);
}

Result<pid_t> Spawn(const std::string& command_line, int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions)) {
    return posix::SysFailure("start", "/bin/sh", rc);
  }
  if (int rc = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&actions);
    return posix::SysFailure("start", "/bin/sh", rc);
  }
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  std::string arg0 = "sh", arg1 = "-c", arg2 = command_line;
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return posix::SysFailure("start", "/bin/sh", rc);
  return pid;
}

}  // namespace

Result<CommandResult> RunShellCommand(const Context& ctx, const std::string& command_line,
                                      size_t max_output, std::chrono::milliseconds time_limit) {
  if (ctx.cancelled()) return ContextCanceled();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return posix::SysFailure("start", "/bin/sh", errno);
  PipeEnd read_end(fds[0]), write_end(fds[1]);
  Result<pid_t> spawned = Spawn(command_line, write_end.get());
  if (!spawned.ok()) return spawned.error();
  const pid_t pid = *spawned;
  // Only the child holds the write end now: the pipe ends when the child
  // (and whatever it started) is gone or closes it.
  write_end.Close();

  const Clock::time_point start = Clock::now();
  const auto time_left = [&]() -> Clock::duration {
    if (time_limit == kNoTimeLimit) return Clock::duration::max();
    return std::max(Clock::duration::zero(), start + time_limit - Clock::now());
  };
  CommandResult result;
  // Ends the command early: on cancellation, or past the time limit.
  const auto stopped = [&]() -> std::optional<Result<CommandResult>> {
    if (ctx.cancelled()) {
      EndGroup(pid);
      return Result<CommandResult>(ContextCanceled());
    }
    if (time_left() == Clock::duration::zero()) {
      result.exit_code = EndGroup(pid);
      result.timed_out = true;
      return Result<CommandResult>(std::move(result));
    }
    return std::nullopt;
  };

  char buf[4096];
  while (read_end.get() >= 0) {
    if (auto early = stopped()) return std::move(*early);
    const auto wait = std::min<Clock::duration>(kSlice, time_left());
    pollfd p{read_end.get(), POLLIN, 0};
    const int ready = ::poll(
        &p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) break;
    const size_t got = static_cast<size_t>(n);
    if (got > max_output - result.output.size()) {
      // A command that has said more than the cap is ended: its output is
      // refused whatever comes after.
      result.output.append(buf, max_output - result.output.size());
      result.truncated = true;
      read_end.Close();
      result.exit_code = EndGroup(pid);
      return result;
    }
    result.output.append(buf, got);
  }
  read_end.Close();

  // The output has ended; the command may still run (it closed its output
  // early, or never exits).
  for (;;) {
    int status = 0;
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      result.exit_code = ExitCode(status);
      return result;
    }
    if (w < 0 && errno != EINTR) return result;  // not ours to wait for (cannot happen)
    if (auto early = stopped()) return std::move(*early);
    ctx.SleepFor(std::min<Clock::duration>(std::chrono::milliseconds(10), time_left()));
  }
}

}  // namespace corvane::platform
