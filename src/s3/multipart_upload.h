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
/// reply was lost are aborted before it returns; `late` (when not null)
/// receives the attempts that got no reply at all, for AbortLateUploads
/// once the upload has ended.
Result<std::string> CreateMultipartUpload(const Context& ctx, const BucketClient& client,
                                          const std::string& key,
                                          const std::string& content_type,
                                          LostUploads* late = nullptr);

/// Looks once more for the uploads that the attempts in `late` may have
/// opened after CreateMultipartUpload looked, and aborts them, never
/// `keep`. Call when the upload has been completed or aborted.
void AbortLateUploads(const Context& ctx, const BucketClient& client, const std::string& key,
                      const LostUploads& late, const std::string& keep);

struct UploadedPart {
  int64_t number = 0;
  std::string etag;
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

/// CompleteMultipartUpload naming `parts`. An error document in a 2xx reply
/// is a failure too.
Error CompleteMultipartUpload(const Context& ctx, const BucketClient& client,
                              const std::string& key, const std::string& upload_id,
                              const std::vector<UploadedPart>& parts);

/// The failure of a multipart upload: code "MultipartUpload", "upload
/// multipart failed", the upload id, and `cause` attached.
Error MultipartFailure(const std::string& upload_id, const Error& cause);

}  // namespace corvane::s3
