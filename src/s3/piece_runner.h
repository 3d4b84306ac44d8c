// The hand-out of one object's pieces (the ranges of a download, the parts of
// a multipart upload) to a few workers at once: pieces start in order of
// their numbers, at most a given number run at the same time, and after the
// first failure no further piece is handed out while those already running
// finish.
//
// Where the workers run is the caller's choice: a copy hands an executor
// whose threads are kept for the whole copy, so the connection a thread
// opened for one object's piece serves the next object's piece too; without
// one, each run makes threads of its own.
//
// Thread-safety: RunPieces blocks its caller until every piece it started has
// ended; `piece` is called from several threads at once.
#pragma once

#include <cstdint>
#include <functional>

#include "base/error.h"

namespace corvane::s3 {

/// Runs jobs on threads other than the caller's.
class PieceExecutor {
 public:
  virtual ~PieceExecutor() = default;
  /// Starts `job` on a worker (it may wait for one to be free; it never
  /// waits for a job of the same run to finish).
  virtual void Submit(std::function<void()> job) = 0;
};

/// Runs `piece(n)` for n in [first, end) in order of n on up to `concurrency`
/// workers of `executor` (threads of its own when null). Each failure
/// replaces the one recorded before it; the failure recorded last is the
/// result, ok when every piece succeeded.
Error RunPieces(PieceExecutor* executor, int64_t first, int64_t end, int concurrency,
                const std::function<Error(int64_t n)>& piece);

}  // namespace corvane::s3
