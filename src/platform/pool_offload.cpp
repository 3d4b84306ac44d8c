// Thread-safety: see pool_offload.h.
#include "platform/pool_offload.h"

namespace corvane::platform {

void PoolOffload::Run(OffloadJob* job) {
  pending_.push_back(WorkPool::Job{[job] { job->Work(); }, [job] { job->Finish(); }, loop_});
  if (flush_posted_) return;
  flush_posted_ = true;
  // Runs after the tasks and handlers of this turn: everything they hand
  // over goes in the same batch.
  loop_->Post([this] { Flush(); });
}

void PoolOffload::Flush() {
  flush_posted_ = false;
  if (pending_.empty()) return;
  ++batches_;
  pool_->Submit(&pending_);
}

}  // namespace corvane::platform
