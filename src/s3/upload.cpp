// Thread-safety: see upload.h.
#include "s3/upload.h"

#include <algorithm>
#include <vector>

#include "s3/errors.h"
#include "s3/multipart_abort.h"
#include "s3/multipart_upload.h"
#include "s3/upload_body.h"

namespace corvane::s3 {

namespace {

Error PutObject(const Context& ctx, const BucketClient& client, const std::string& key,
                const UploadSource& source, int64_t size, const std::string& content_type,
                const ProgressFn& progress) {
  Result<Digests> d = DigestRange(source.read_at, 0, size);
  if (!d.ok()) return NewError("ReadRequestBody", "unable to read request body", d.error());
  S3Request req = BodyRequest(source.read_at, 0, size, *d, progress);
  req.method = "PUT";
  req.key = key;
  req.headers.push_back({"Content-Type", content_type});
  net::Response resp;
  return client.Send(ctx, req, &resp, nullptr);
}

}  // namespace

int64_t PartSizeFor(int64_t size, int64_t part_size) {
  if (part_size > 0 && size / part_size >= kMaxUploadParts) return size / kMaxUploadParts + 1;
  return part_size;
}

Error Upload(const Context& ctx, const BucketClient& client, const std::string& key,
             const UploadSource& source, const TransferSettings& settings,
             const std::string& content_type, const ProgressFn& progress) {
  Result<int64_t> size = source.size ? source.size() : Result<int64_t>(Error::New("no size"));
  if (!size.ok() || *size < 0) {
    return NewError("ReadRequestBody", "unable to initialize upload",
                    size.ok() ? Error::New("negative size") : size.error());
  }
  const std::string type = content_type.empty() ? "application/octet-stream" : content_type;
  const int64_t part = PartSizeFor(*size, std::max<int64_t>(1, settings.part_size));
  if (*size <= part) return PutObject(ctx, client, key, source, *size, type, progress);

  // An interrupt while the upload is being opened lets the request finish,
  // within a grace, so that an upload the store did open can be closed.
  LostUploads late;
  Result<std::string> upload_id =
      CreateMultipartUpload(ctx.WithGrace(kMultipartGrace), client, key, type, &late);
  if (!upload_id.ok()) return ctx.cancelled() ? RequestCanceled() : upload_id.error();
  Error failure;
  if (ctx.cancelled()) {
    failure = RequestCanceled();
  } else {
    Result<std::vector<UploadedPart>> parts = UploadParts(
        ctx, client, key, *upload_id, source.read_at, *size, part, settings, progress);
    failure = parts.ok() ? CompleteMultipartUpload(ctx, client, key, *upload_id, *parts)
                         : parts.error();
  }
  if (!failure.ok()) AbortMultipartUpload(ctx, client, key, *upload_id);
  AbortLateUploads(ctx, client, key, late, *upload_id);
  if (failure.ok()) return Error();
  return MultipartFailure(*upload_id, failure);
}

}  // namespace corvane::s3
