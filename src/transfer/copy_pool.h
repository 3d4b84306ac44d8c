// The copy's transfer workers: a pool of threads made on demand, up to a
// fixed number, and kept until the copy ends.
//
// Why a pool and not a thread per object: the HTTP layer keeps one
// connection per thread, so a worker that outlives its object reuses its
// connection for the next one instead of opening a new one; and a copy of
// many small files does not create and tear down a thread per file. Threads
// get a small explicit stack: a transfer's own frames are shallow (buffers
// live on the heap), so the default 8 MiB of address space per thread would
// be waste at 256 workers.
//
// The copy keeps two: one for its transfers, and one for the ranges and parts
// of big objects (an s3::PieceExecutor), whose connections then serve one
// object after another.
//
// Thread-safety: Submit may be called from any thread, Wait by the thread
// that owns the pool; jobs run on the workers. The destructor waits for running jobs and ends every
// worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "s3/piece_runner.h"

namespace corvane::transfer {

class TransferPool final : public s3::PieceExecutor {
 public:
  using Job = std::function<void()>;

  /// Stack size of each worker thread.
  static constexpr size_t kStackBytes = 512 * 1024;

  /// A pool that runs at most `max_running` jobs at once, with up to
  /// `backlog` more queued for the next free worker. A backlog lets a worker
  /// go from one job straight to the next, and the submitter refill it in
  /// batches (once half of it is gone), instead of both waking for every
  /// job.
  explicit TransferPool(size_t max_running, size_t backlog = 0);
  ~TransferPool() override;
  TransferPool(const TransferPool&) = delete;
  TransferPool& operator=(const TransferPool&) = delete;

  /// Queues `job` for an idle worker, starting a new one when none is idle
  /// and fewer than `max_running` exist. When `max_running + backlog` jobs
  /// are running or queued, first waits until a place is free (without a
  /// backlog) or until half of the backlog is free.
  void Submit(Job job) override;

  /// Waits until every submitted job has finished.
  void Wait();

  /// Worker threads made so far (for tests).
  size_t threads() const;

 private:
  struct Worker;
  void Run();
  void StartWorkerLocked();

  const size_t max_running_;
  const size_t limit_;   // jobs running or queued that make Submit wait
  const size_t resume_;  // ... until no more than this many are left
  mutable std::mutex mu_;
  std::condition_variable work_cv_;  // workers wait for jobs
  std::condition_variable done_cv_;  // Submit and Wait wait for free places
  std::deque<Job> jobs_;
  size_t in_flight_ = 0;  // submitted and not finished
  size_t idle_ = 0;       // workers waiting for a job
  bool stopping_ = false;
  std::vector<Worker*> workers_;
};

}  // namespace corvane::transfer
