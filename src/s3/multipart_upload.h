// The steps of a multipart upload, one function each: open the upload, send
// its parts, complete it; aborting one is multipart_abort.h's.
//
// The opening request is allowed to finish after an interrupt, within the
// grace of multipart_abort.h, so that an upload the store did open is known
// and can be aborted.
//
// Thread-safety: each function blocks its caller; UploadParts runs parts on
// up to `concurrency` workers, all ended when it returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "s3/bucket_client.h"
#include "s3/lost_uploads.h"
#include "s3/multipart_abort.h"
#include "s3/transfer_types.h"

namespace corvane::s3 {

/// CreateMultipartUpload with `content_type`: the upload id. A reply without
/// one fails with a "SerializationError". Uploads opened for attempts whose
/// reply was lost are aborted before it returns, as far as their windows
/// place them (lost_uploads.h); `left` (when not null) receives what that
/// look left open that may be the program's, and `late` (when not null)
/// what to look for again with AbortLateUploads once the upload has ended.
Result<std::string> CreateMultipartUpload(const Context& ctx, const BucketClient& client,
                                          const std::string& key,
                                          const std::string& content_type,
                                          LostUploads* late = nullptr, LeftOpen* left = nullptr);

/// Looks once more for the uploads that the attempts in `late` may have
/// opened after CreateMultipartUpload looked: aborts those within the
/// attempts' windows, never `keep`, and gives those it left open that may
/// be the program's. Call when the upload has been completed or aborted.
LeftOpen AbortLateUploads(const Context& ctx, const BucketClient& client, const std::string& key,
                          const LostUploads& late, const std::string& keep);

struct UploadedPart {
  int64_t number = 0;
  std::string etag;
  /// The MD5 of the bytes sent (16 bytes), from which the object's
  /// multipart ETag follows.
  std::string md5;
};

/// Sends parts 1..n of the `size` bytes read through `read_at`, each `part`
/// bytes (the last one the rest), in order on up to the settings'
/// concurrency, none after the first failure. Gives the parts sorted by
/// number, or the failure recorded last.
Result<std::vector<UploadedPart>> UploadParts(const Context& ctx, const BucketClient& client,
                                              const std::string& key,
                                              const std::string& upload_id,
                                              const ReadAtFn& read_at, int64_t size,
                                              int64_t part, const TransferSettings& settings,
                                              const ProgressFn& progress);

/// The ETag a store gives the object that `parts` make: the hex MD5 of the
/// parts' MD5s one after another, "-" and the number of parts.
std::string MultipartEtag(const std::vector<UploadedPart>& parts);

/// CompleteMultipartUpload naming `parts`, which make `size` bytes. Only a
/// 2xx reply that holds a whole CompleteMultipartUploadResult counts; an
/// error document in it, an empty or blank body, a cut document or one of
/// another element is a failed attempt, retried as a broken connection is.
/// When a retry is answered NoSuchUpload, an earlier attempt may have
/// completed the upload: it counts only if a HEAD shows the object with
/// `size` bytes and, where the store's ETag has the multipart form, the
/// ETag the parts give; otherwise the failure says what the store answered.
Error CompleteMultipartUpload(const Context& ctx, const BucketClient& client,
                              const std::string& key, const std::string& upload_id,
                              const std::vector<UploadedPart>& parts, int64_t size);

/// The failure of a multipart upload: code "MultipartUpload", "upload
/// multipart failed", the upload id, and `cause` attached.
Error MultipartFailure(const std::string& upload_id, const Error& cause);

}  // namespace corvane::s3
