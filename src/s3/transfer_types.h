// Settings and callbacks shared by the ranged download and the upload.
//
// Thread-safety: the progress function runs on the transfer's loop; the
// source's functions on the offload's threads, several parts' at once, and
// must be safe for that.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::s3 {

inline constexpr int64_t kDefaultPartSize = 50 * 1024 * 1024;
inline constexpr int kDefaultConcurrency = 5;

class PieceBudget;

struct TransferSettings {
  /// Length of each range of a download and of each part of an upload.
  int64_t part_size = kDefaultPartSize;
  /// Ranges or parts of one object in flight at the same time.
  int concurrency = kDefaultConcurrency;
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

/// Where an upload's bytes come from: the local file, read at offsets.
/// Read twice per part (its digests, then its body), on the offload when
/// the upload runs on a loop.
struct UploadSource {
  /// The file's length (found by seeking to its end, or the status the
  /// walk took).
  std::function<Result<int64_t>()> size;
  /// Reads at an offset; used twice per part (digests, then sending).
  ReadAtFn read_at;
  /// Whether the file is still as it was when it was opened (or when the
  /// walk looked at it); a failure says how it changed. Asked once the last
  /// byte of the PUT body (on each sending of it) or of the last part has
  /// been read, before the store can make an object of them. Null: not
  /// asked.
  std::function<Error()> unchanged;
  /// A small file read whole already, with its digests (MD5 raw and in
  /// Base64, SHA-256 in hex) and `unchanged` asked after that read: sent
  /// with the request's head, and nothing above is used. Null: read through
  /// `read_at`.
  const std::string* body = nullptr;
  std::string body_md5_base64;
  std::string body_sha256_hex;
};

/// Told what the user should hear of an upload besides its outcome: that
/// the store may keep an incomplete upload of the key (lost_uploads.h).
/// Called at most once, on the loop.
using NoticeFn = std::function<void(const std::string& message)>;

/// Told the number of bytes newly transferred. Bytes fetched or sent again
/// after a retry are not told twice. Called on the transfer's loop.
using ProgressFn = std::function<void(int64_t bytes)>;

}  // namespace corvane::s3
