// The run's Offload (base/offload.h) on its work pool: the jobs that one
// turn of the loop hands over go to the pool as one batch, from a task the
// loop posts to itself at the first job of the turn (one lock and as few
// wake-ups as the batch needs, instead of a hand-over per job), and their
// Finish comes back to the loop in the batches the pool's threads post.
//
// Owner: the run's engine, beside its loop and pool; it is ended after the
// last job it handed over has finished, while its loop still runs tasks.
// Thread-safety: Run on the loop's thread only.
#pragma once

#include <vector>

#include "base/loop.h"
#include "base/offload.h"
#include "platform/work_pool.h"

namespace corvane::platform {

class PoolOffload final : public Offload {
 public:
  /// Jobs go to `pool`, their Finish to `loop`; both outlive this object.
  PoolOffload(WorkPool* pool, Loop* loop) : pool_(pool), loop_(loop) {}
  PoolOffload(const PoolOffload&) = delete;
  PoolOffload& operator=(const PoolOffload&) = delete;

  void Run(OffloadJob* job) override;

  /// Batches handed to the pool so far (for tests and measurements).
  size_t batches() const { return batches_; }

 private:
  void Flush();

  WorkPool* pool_;
  Loop* loop_;
  // The loop thread's alone.
  std::vector<WorkPool::Job> pending_;
  bool flush_posted_ = false;
  size_t batches_ = 0;
};

}  // namespace corvane::platform
