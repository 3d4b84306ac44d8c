// The run's Offload (base/offload.h) on its work pool. The jobs the loop
// hands over are gathered and go to the pool as one batch (one lock, and a
// wake-up only for the threads the batch needs): when kBatch of them are
// waiting, when the loop has nothing else ready to do (Loop::PostIdle), or
// kLongestDelay after the first of them, whichever comes first. A busy loop
// (hundreds of small objects finishing) thus wakes the pool once per many
// jobs instead of once per turn, and an idle one hands a job over at once.
// Their Finish comes back to the loop in the batches the pool's threads
// post.
//
// Owner: the run's engine, beside its loop and pool; it is ended after the
// last job it handed over has finished, while its loop still runs tasks.
// Thread-safety: Run on the loop's thread only.
#pragma once

#include <chrono>
#include <vector>

#include "base/loop.h"
#include "base/offload.h"
#include "platform/work_pool.h"

namespace corvane::platform {

class PoolOffload final : public Offload {
 public:
  /// Jobs gathered before they go over, at most.
  static constexpr size_t kBatch = 64;
  /// The longest a job waits to go over while the loop is busy.
  static constexpr std::chrono::milliseconds kLongestDelay{1};

  /// Jobs go to `pool`, their Finish to `loop`; both outlive this object.
  PoolOffload(WorkPool* pool, Loop* loop);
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
  bool idle_posted_ = false;
  Timer deadline_;
  size_t batches_ = 0;
};

}  // namespace corvane::platform
