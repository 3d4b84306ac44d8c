// Settings and callbacks shared by the ranged download and the upload.
//
// Thread-safety: the callbacks are called from several worker threads at
// once (up to `concurrency`) and must be safe for that.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"

namespace corvane::s3 {

inline constexpr int64_t kDefaultPartSize = 50 * 1024 * 1024;
inline constexpr int kDefaultConcurrency = 5;

class PieceExecutor;
class PieceBudget;

struct TransferSettings {
  /// Length of each range of a download and of each part of an upload.
  int64_t part_size = kDefaultPartSize;
  /// Ranges or parts of one object in flight at the same time.
  int concurrency = kDefaultConcurrency;
  /// Where ranges and parts run besides the caller's thread (see
  /// piece_runner.h); null: threads of the transfer's own.
  PieceExecutor* executor = nullptr;
  /// The pieces in flight that the copy's objects share (piece_budget.h):
  /// a range or part beyond an object's first request takes one. Null: no
  /// limit beyond `concurrency`.
  PieceBudget* pieces = nullptr;
};

/// Writes `data` at byte `offset` of the download's target (pwrite). Each
/// call covers bytes of one range only; ranges never overlap.
using WriteAtFn = std::function<Error(int64_t offset, std::string_view data)>;

/// Reads up to `n` bytes at `offset` of the upload's source into `buf`
/// (pread); returns how many were read, 0 at the end of the file.
using ReadAtFn = std::function<Result<size_t>(int64_t offset, char* buf, size_t n)>;

/// Told the number of bytes newly transferred. Bytes fetched or sent again
/// after a retry are not told twice. Called from the transfer's worker
/// threads, possibly at once.
using ProgressFn = std::function<void(int64_t bytes)>;

}  // namespace corvane::s3
