// Threads with a stack size of the caller's choosing, which std::thread
// cannot set: the loops' and the work pool's threads, whose frames are
// known, take what they need rather than the host's default stack (8 MiB of
// address space on Linux, 1 MiB of it committed on Windows).
//
// Thread-safety: a Thread object belongs to the thread that made it (start,
// join, move and destroy from there); the function runs on the new thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace corvane::platform {

/// The processors this process may run on: its affinity (taskset, a job
/// object, a container's CPU set), not the machine's count, so that a pool
/// sized by it uses the cores the process is given. At least 1.
int ProcessorsAvailable();

class Thread {
 public:
  /// No thread.
  Thread();
  /// Starts `fn` on a new thread with a stack of `stack_bytes` (rounded up
  /// as the host requires). When the host refuses that size, or cannot start
  /// a thread with it, the thread gets the default stack instead, so `fn`
  /// runs either way. Like std::thread, throws std::system_error when no
  /// thread can be started at all.
  Thread(size_t stack_bytes, std::function<void()> fn);
  /// Joins the thread when it has not been joined yet.
  ~Thread();
  Thread(Thread&& other) noexcept;
  /// Joins this object's own thread first, then takes `other`'s.
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  /// True while a started thread has not been joined.
  bool joinable() const;
  /// Waits until the function has returned. No-op when not joinable.
  void Join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::platform
