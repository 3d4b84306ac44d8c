// Storing one local file as an object: a single PutObject up to the part
// size, a multipart upload above it. A size that cannot be found fails with
// "ReadRequestBody: unable to initialize upload". A file that changed while
// it was read fails with the failure `source.unchanged` gave, and becomes no
// object: a single PUT whose file changed while its digests were taken is
// not sent, one whose file changes while its body goes out is cut short
// before its last byte. A multipart upload whose part or completion fails,
// or whose file changed, is aborted and fails with the "MultipartUpload"
// error naming the upload id, the failure recorded last attached as its
// cause.
//
// ObjectUpload does it as a state machine on the loop: the file's size
// and (for a single PUT) its digests on the offload, then the PUT with its
// body pulled from buffers the offload fills, or a small file's body, read
// already, sent with the request's head; above the part size a
// MultipartUpload (multipart_upload.h):
//
//   kSize ─► kDigest ─► kPut ─► done        (size <= part)
//     └─► kMultipart ─► done                (size > part)
//   (a body given whole: kPut at once)
//
// Thread-safety: an ObjectUpload runs on its client's loop thread; the
// source's functions on the offload's threads, one at a time per fill.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/offload.h"
#include "s3/bucket_client.h"
#include "s3/multipart_upload.h"
#include "s3/s3_call.h"
#include "s3/transfer_types.h"
#include "s3/upload_body.h"

namespace corvane::s3 {

/// Parts above this many make the part size grow for that object.
inline constexpr int64_t kMaxUploadParts = 10000;

/// The part size used for an object of `size` bytes: `part_size`, or
/// size / 10000 + 1 when size / part_size reaches 10000.
int64_t PartSizeFor(int64_t size, int64_t part_size);

/// The upload described above.
///
/// Owner: the transfer whose file it is, which keeps it, the source, the
/// progress function, the notice and the Done alive until OnUploaded, and
/// may start it again for another file from there.
class ObjectUpload final : private S3Call::Owner,
                           private OffloadJob,
                           private PulledBody::Listener,
                           private MultipartUpload::Done {
 public:
  class Done {
   public:
    /// The end: ok, or the failure as described above.
    virtual void OnUploaded(const Error& err) = 0;

   protected:
    ~Done() = default;
  };

  ObjectUpload();
  ~ObjectUpload();

  /// Uploads `source` to `key` with `content_type` ("application/octet-
  /// stream" when empty).
  void Start(const Context& ctx, const BucketClient& client, const std::string& key,
             const UploadSource* source, const TransferSettings& settings,
             const std::string& content_type, const ProgressFn* progress,
             const NoticeFn* notice, Done* done);

  bool running() const { return state_ != State::kIdle; }

 private:
  enum class State { kIdle, kSize, kDigest, kPut, kMultipart };

  void Put();
  void Finish(Error err);
  // OffloadJob: the size, then the digests.
  void Work() override;
  void Finish() override;
  // S3Call::Owner.
  void OnAttempt() override;
  Result<net::Pull> OnPull(char* buf, size_t cap) override;
  bool OnRewind() override;
  void OnDone(const Error& err) override;
  // PulledBody::Listener.
  void OnBodyReady() override;
  void OnBodyIdle() override;
  // MultipartUpload::Done.
  void OnUploaded(const Error& err) override;

  State state_ = State::kIdle;
  std::optional<Context> ctx_;
  const BucketClient* client_ = nullptr;
  std::string key_;
  const UploadSource* source_ = nullptr;
  TransferSettings settings_;
  std::string content_type_;
  const ProgressFn* progress_ = nullptr;
  const NoticeFn* notice_ = nullptr;
  Done* done_ = nullptr;

  Result<int64_t> size_{int64_t{0}};
  Result<Digests> digests_{Digests()};
  Error unchanged_;  // the file compared after its digests were taken
  S3Request req_;
  S3Call call_;
  PulledBody body_;
  Error ended_;
  MultipartUpload multipart_;
};

}  // namespace corvane::s3
