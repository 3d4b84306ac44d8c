// An Offload (base/offload.h) for unit tests of code driven by a loop: each
// job's Work and then its Finish run on the loop itself, from a task of
// their own, so that a ManualLoop (manual_loop.h) keeps the blocking steps in
// step with everything else. Counts the jobs for tests that look at how
// many a transfer handed over.
//
// Thread-safety: Run on the loop's thread only, as every Offload.
#pragma once

#include <cstddef>

#include "base/loop.h"
#include "base/offload.h"

namespace corvane::testing {

class InlineOffload final : public Offload {
 public:
  explicit InlineOffload(Loop* loop) : loop_(loop) {}
  void Run(OffloadJob* job) override {
    ++jobs_;
    loop_->Post([job] {
      job->Work();
      job->Finish();
    });
  }
  size_t jobs() const { return jobs_; }

 private:
  Loop* loop_;
  size_t jobs_ = 0;
};

}  // namespace corvane::testing
