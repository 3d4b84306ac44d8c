// Work that may block (a file's exclusive creation, the write of a large
// body, a rename and its retries, reading and hashing a part, a credential
// process), handed away from a loop's thread (base/loop.h) and finished back
// on it. Code driven by a loop never waits on a disk or a child process: it
// hands a job over and goes on with other transfers; the job's Finish runs
// on the loop once its Work is done.
//
// The job is the owner's own object (typically the state machine whose step
// it is, or a member of it), so handing one over allocates nothing; it must
// live until its Finish has run, and it may be handed over again from
// there. The program's Offload is the run's work pool
// (platform/pool_offload.h), which gathers the jobs of one turn of the loop
// into one batch; unit tests run the jobs on the loop itself
// (tests/support/inline_offload.h), where a ManualLoop keeps them in step.
//
// Thread-safety: Run on the loop's thread only; Work on whatever thread the
// implementation chooses, Finish on the loop's thread, never inside Run.
#pragma once

namespace corvane {

class OffloadJob {
 public:
  /// The blocking part; runs away from the loop. It may read and write only
  /// what its owner leaves alone until Finish.
  virtual void Work() = 0;
  /// Back on the loop, after Work has returned.
  virtual void Finish() = 0;

 protected:
  ~OffloadJob() = default;
};

class Offload {
 public:
  virtual ~Offload() = default;
  /// Hands `job` over. Loop thread only.
  virtual void Run(OffloadJob* job) = 0;
};

}  // namespace corvane
