// Storing one local file as an object: a single PutObject up to the part
// size, a multipart upload above it.
//
// Thread-safety: Upload blocks the caller; a multipart upload runs its parts
// on up to `concurrency` worker threads of its own, all ended when it
// returns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "s3/bucket_client.h"
#include "s3/transfer_types.h"

namespace corvane::s3 {

struct UploadSource {
  /// The file's length (found by seeking to its end).
  std::function<Result<int64_t>()> size;
  /// Reads at an offset; used twice per part (digests, then sending).
  ReadAtFn read_at;
  /// Whether the file is still as it was when it was opened; a failure
  /// says how it changed. Asked once the last byte of the PUT body (on
  /// each sending of it) or of the last part has been read, before the
  /// store can make an object of them. Null: not asked.
  std::function<Error()> unchanged;
};

/// Told what the user should hear of an upload besides its outcome: that
/// the store may keep an incomplete upload of the key (lost_uploads.h).
/// Called at most once, from the uploading thread.
using NoticeFn = std::function<void(const std::string& message)>;

/// Parts above this many make the part size grow for that object.
inline constexpr int64_t kMaxUploadParts = 10000;

/// The part size used for an object of `size` bytes: `part_size`, or
/// size / 10000 + 1 when size / part_size reaches 10000.
int64_t PartSizeFor(int64_t size, int64_t part_size);

/// Uploads `source` to `key` with `content_type` ("application/octet-stream"
/// when empty). A size that cannot be found fails with "ReadRequestBody:
/// unable to initialize upload". A file that changed while it was read
/// fails with the failure `source.unchanged` gave, and becomes no object. A
/// multipart upload whose part or completion fails, or whose file changed,
/// is aborted and fails with the "MultipartUpload" error naming the upload
/// id, the failure recorded last attached as its cause.
Error Upload(const Context& ctx, const BucketClient& client, const std::string& key,
             const UploadSource& source, const TransferSettings& settings,
             const std::string& content_type, const ProgressFn& progress = nullptr,
             const NoticeFn& notice = nullptr);

}  // namespace corvane::s3
