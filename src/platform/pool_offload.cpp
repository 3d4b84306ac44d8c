// Thread-safety: see pool_offload.h.
#include "platform/pool_offload.h"

namespace corvane::platform {

PoolOffload::PoolOffload(WorkPool* pool, Loop* loop)
    : pool_(pool), loop_(loop), deadline_([this] { Flush(); }) {}

void PoolOffload::Run(OffloadJob* job) {
  pending_.push_back(WorkPool::Job{[job] { job->Work(); }, [job] { job->Finish(); }, loop_});
  if (pending_.size() >= kBatch) return Flush();
  if (pending_.size() == 1) loop_->Arm(&deadline_, kLongestDelay);
  if (idle_posted_) return;
  idle_posted_ = true;
  loop_->PostIdle([this] {
    idle_posted_ = false;
    Flush();
  });
}

void PoolOffload::Flush() {
  if (deadline_.armed()) loop_->Disarm(&deadline_);
  if (pending_.empty()) return;
  ++batches_;
  pool_->Submit(&pending_);
}

}  // namespace corvane::platform
