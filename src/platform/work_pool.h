// A few threads for the work that blocks, so that a loop (base/loop.h)
// never waits on a disk: exclusive file creation, writes of large bodies,
// renames and the held-file retry, reading and hashing the parts of an
// upload, child processes. Work arrives in batches (a loop gathers what one
// turn produced and hands it over at once: one lock, and a wake-up only for
// the threads the batch needs), and each job's completion is posted back to
// the executor its owner names, many completions in one post.
//
// A job runs to its end; one that should stop on cancellation looks at its
// own context. Jobs start in the order they were handed over but may run at
// once on several threads; a thread posts the completions of the jobs it
// ran together in their order, one task per executor.
//
// Owner: the run (one pool shared by what it runs), which ends it after
// every job it handed over has completed, or at least while the executors
// its completions go to still run them.
// Thread-safety: Submit from any thread; jobs run on the pool's threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "base/executor.h"
#include "platform/thread.h"

namespace corvane::platform {

class WorkPool {
 public:
  struct Job {
    /// Runs on a pool thread.
    std::function<void()> work;
    /// Then runs on `reply_to` (on the pool thread when that is null); may
    /// be empty.
    std::function<void()> done;
    Executor* reply_to = nullptr;
  };

  /// The processors the process may run on (ProcessorsAvailable: its
  /// affinity, not the machine's count), at least 2 and at most 64: file
  /// and digest work keeps every core it is given busy, and a job that
  /// blocks on a slow disk holds only one of at least two threads.
  static int DefaultThreads();

  /// Starts `threads` threads (at least one) with stacks of `stack_bytes`.
  explicit WorkPool(int threads = DefaultThreads(), size_t stack_bytes = 256 << 10);
  /// Runs every job handed over (their completions posted as usual), then
  /// ends the threads.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  /// Hands over every job in `*batch` and leaves it empty (its capacity
  /// kept for the next batch).
  void Submit(std::vector<Job>* batch);
  void Submit(Job job);

  int threads() const { return static_cast<int>(thread_count_); }

 private:
  void Run();

  const size_t thread_count_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;  // guarded by mu_
  int idle_ = 0;           // threads waiting for work; guarded by mu_
  bool stopping_ = false;  // guarded by mu_
  std::vector<Thread> threads_;
};

}  // namespace corvane::platform
