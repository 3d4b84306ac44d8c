// Thread-safety: see upload.h.
#include "s3/upload.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "s3/errors.h"
#include "s3/lost_uploads.h"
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
  // A file that changed while its digests were taken is not sent.
  if (source.unchanged) {
    if (Error changed = source.unchanged()) return changed;
  }
  // The store makes the object once the body's last byte arrives, so the
  // file is compared when that byte has been read and before it goes out:
  // a file that changed meanwhile ends the request with the body short.
  // Every sending of the body (a retry, a resend on a new connection)
  // reads it afresh and is compared afresh.
  auto changed = std::make_shared<Error>();
  ReadAtFn read_at = source.read_at;
  if (source.unchanged) {
    read_at = [&source, size, changed](int64_t offset, char* buf, size_t n) -> Result<size_t> {
      Result<size_t> got = source.read_at(offset, buf, n);
      if (got.ok() && offset + static_cast<int64_t>(*got) >= size) {
        if (Error e = source.unchanged()) {
          *changed = e;
          return e;
        }
      }
      return got;
    };
  }
  S3Request req = BodyRequest(read_at, 0, size, *d, progress);
  req.method = "PUT";
  req.key = key;
  req.headers.push_back({"Content-Type", content_type});
  net::Response resp;
  Error err = client.Send(ctx, req, &resp, nullptr);
  // The request has ended: the body's reader is done with `changed`.
  if (err && !changed->ok()) return *changed;
  return err;
}

// Tells the user, through `notice`, of what the search for lost uploads
// left open that may be this upload's own.
void TellLeftOpen(const NoticeFn& notice, const std::string& key, const LeftOpen& left) {
  if (!notice || left.empty()) return;
  std::string text = "the store may keep an incomplete upload of " + key + ": ";
  if (!left.ids.empty()) {
    text += "a request that opens an upload of it got no reply, and ";
    text += left.ids.size() == 1 ? "an upload of the key that the store opened"
                                 : std::to_string(left.ids.size()) +
                                       " uploads of the key that the store opened";
    text += " after that request had failed may be this program's or another client's, so ";
    text += left.ids.size() == 1 ? "it was" : "they were";
    text += " left open (upload id";
    for (size_t i = 0; i < left.ids.size(); ++i) text += (i ? ", " : " ") + left.ids[i];
    text += ")";
  } else {
    text += "a request that opens an upload of it may have opened one without the reply "
            "saying which, and " + left.unplaced;
  }
  notice(text);
}

}  // namespace

int64_t PartSizeFor(int64_t size, int64_t part_size) {
  if (part_size > 0 && size / part_size >= kMaxUploadParts) return size / kMaxUploadParts + 1;
  return part_size;
}

Error Upload(const Context& ctx, const BucketClient& client, const std::string& key,
             const UploadSource& source, const TransferSettings& settings,
             const std::string& content_type, const ProgressFn& progress,
             const NoticeFn& notice) {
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
  LeftOpen left;
  Result<std::string> upload_id =
      CreateMultipartUpload(ctx.WithGrace(kMultipartGrace), client, key, type, &late, &left);
  if (!upload_id.ok()) {
    TellLeftOpen(notice, key, left);
    return ctx.cancelled() ? RequestCanceled() : upload_id.error();
  }
  Error failure;
  if (ctx.cancelled()) {
    failure = RequestCanceled();
  } else {
    Result<std::vector<UploadedPart>> parts = UploadParts(
        ctx, client, key, *upload_id, source.read_at, *size, part, settings, progress);
    if (!parts.ok()) {
      failure = parts.error();
    } else if (source.unchanged) {
      // Every part has been read: a file that changed since it was opened
      // would make an object of two versions, which is never completed.
      failure = source.unchanged();
    }
    if (parts.ok() && failure.ok()) {
      failure = CompleteMultipartUpload(ctx, client, key, *upload_id, *parts, *size);
    }
  }
  if (!failure.ok()) AbortMultipartUpload(ctx, client, key, *upload_id);
  // The look once the upload has ended is the one that counts.
  if (!late.empty()) left = AbortLateUploads(ctx, client, key, late, *upload_id);
  TellLeftOpen(notice, key, left);
  if (failure.ok()) return Error();
  return MultipartFailure(*upload_id, failure);
}

}  // namespace corvane::s3
