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

// The + 1 keeps the part count within the limit: size 100000 with part_size 10 gives a quotient of
// 10000, so the part becomes 11 and 9091 parts cover the file. A part_size of zero or less is
// returned as it is, which avoids a division by zero.
int64_t PartSizeFor(int64_t size, int64_t part_size) {
  if (part_size > 0 && size / part_size >= kMaxUploadParts) return size / kMaxUploadParts + 1;
  return part_size;
}

// ---- The upload as a state machine on the loop ---------------------------------

ObjectUpload::ObjectUpload() = default;
ObjectUpload::~ObjectUpload() = default;

void ObjectUpload::Start(const Context& ctx, const BucketClient& client, const std::string& key,
                         const UploadSource* source, const TransferSettings& settings,
                         const std::string& content_type, const ProgressFn* progress,
                         const NoticeFn* notice, Done* done) {
  ctx_.emplace(ctx);
  client_ = &client;
  key_ = key;
  source_ = source;
  settings_ = settings;
  content_type_ = content_type.empty() ? "application/octet-stream" : content_type;
  progress_ = progress;
  notice_ = notice;
  done_ = done;
  if (source->body != nullptr) {
    size_ = static_cast<int64_t>(source->body->size());
    return Put();
  }
  state_ = State::kSize;
  client.offload().Run(this);
}

void ObjectUpload::Work() {
  if (state_ == State::kSize) {
    size_ = source_->size ? source_->size() : Result<int64_t>(Error::New("no size"));
    // A single PUT's digests in the same job.
    if (!size_.ok() || *size_ < 0) return;
    const int64_t part = PartSizeFor(*size_, std::max<int64_t>(1, settings_.part_size));
    if (*size_ > part) return;
  }
  digests_ = DigestRange(source_->read_at, 0, *size_);
  // A file that changed while its digests were taken is not sent.
  unchanged_ = digests_.ok() && source_->unchanged ? source_->unchanged() : Error();
}

void ObjectUpload::Finish() {
  if (!size_.ok() || *size_ < 0) {
    return Finish(NewError("ReadRequestBody", "unable to initialize upload",
                           size_.ok() ? Error::New("negative size") : size_.error()));
  }
  const int64_t part = PartSizeFor(*size_, std::max<int64_t>(1, settings_.part_size));
  if (*size_ > part) {
    state_ = State::kMultipart;
    return multipart_.Start(*ctx_, *client_, key_, source_, *size_, part, settings_,
                            content_type_, progress_, notice_, this);
  }
  if (!digests_.ok()) {
    return Finish(NewError("ReadRequestBody", "unable to read request body", digests_.error()));
  }
  if (!unchanged_.ok()) return Finish(unchanged_);
  Put();
}

void ObjectUpload::Put() {
  state_ = State::kPut;
  req_ = S3Request();
  req_.method = "PUT";
  req_.key = key_;
  req_.headers = {{"Content-Type", content_type_}};
  req_.transfer_manager = true;
  req_.io_buffer = IoBufferFor(*size_);
  if (source_->body != nullptr) {
    // Read, digested and compared already: the body goes with the head.
    req_.body = *source_->body;
    req_.has_body = true;
    req_.content_md5 = source_->body_md5_base64;
    req_.content_sha256 = source_->body_sha256_hex;
    ended_ = Error();
    return call_.Start(*ctx_, *client_, req_, this);
  }
  req_.pull_body = true;
  req_.body_length = *size_;
  req_.content_md5 = digests_->md5_base64;
  req_.content_sha256 = digests_->sha256_hex;
  // The store makes the object once the body's last byte arrives, so the
  // file is compared when that byte has been read and before it goes out:
  // a file that changed meanwhile ends the request with the body short.
  // Every sending of the body (a retry, a resend on a new connection)
  // reads it afresh and is compared afresh.
  body_.Begin(&client_->offload(), &source_->read_at, 0, *size_, &source_->unchanged, progress_,
              this);
  call_.Start(*ctx_, *client_, req_, this);
}

void ObjectUpload::OnAttempt() {
  // Every attempt sends the body from its start, read afresh.
  if (source_->body == nullptr) body_.Rewind();
}

Result<net::Pull> ObjectUpload::OnPull(char* buf, size_t cap) { return body_.Pull(buf, cap); }
bool ObjectUpload::OnRewind() { return body_.Rewind(); }
void ObjectUpload::OnBodyReady() { call_.Resume(); }

void ObjectUpload::OnDone(const Error& err) {
  ended_ = err;
  if (source_->body != nullptr) {
    if (err.ok() && progress_ && *progress_) (*progress_)(*size_);
    return Finish(ended_);
  }
  if (body_.WhenIdle()) OnBodyIdle();
}

void ObjectUpload::OnBodyIdle() {
  // The request has ended: a file that changed is what failed it.
  if (ended_ && !body_.changed().ok()) return Finish(body_.changed());
  Finish(ended_);
}

void ObjectUpload::OnUploaded(const Error& err) { Finish(err); }

void ObjectUpload::Finish(Error err) {
  state_ = State::kIdle;
  done_->OnUploaded(err);
}

}  // namespace corvane::s3
