// A multipart upload as a state machine on the loop (MultipartUpload):
//
//   kCreate ─► kLostLook (an attempt's reply was lost: its upload aborted)
//     │ (failed: done)   │
//     └──────────────────┴─► kParts (parts in offset order, up to the
//                             settings' concurrency, each taking a piece of
//                             the copy's budget: its digests read on the
//                             offload, then its body pulled from buffers the
//                             offload fills; none after the first failure)
//                            ─► kUnchanged (the file compared, on the offload)
//                            ─► kComplete ─► kCompletedCheck (a retry
//                                answered NoSuchUpload: a HEAD decides)
//   any failure after kCreate ─► kAbort; then kLateLook (uploads a lost
//   attempt may have opened late) ─► done
//
// The requests that open and close the upload (and the looks for lost ones)
// may finish after an interrupt, within the grace of multipart_abort.h, so
// that an upload the store did open is known and can be aborted.
//
// The rules of its steps: CreateMultipartUpload gives the upload id; a reply
// without one fails with a "SerializationError", and uploads opened for
// attempts whose reply was lost are aborted as far as their windows place
// them (lost_uploads.h), looked for once more when the upload has ended when
// an attempt got no reply at all. Parts 1..n go up in order, each `part`
// bytes (the last one the rest), none after the first failure, the failure
// recorded last being the upload's. CompleteMultipartUpload counts only
// with a 2xx reply that holds a whole CompleteMultipartUploadResult; an
// error document in it, an empty or blank body, a cut document or one of
// another element is a failed attempt, retried as a broken connection is.
// When a retry is answered NoSuchUpload, an earlier attempt may have
// completed the upload: it counts only if a HEAD shows the object with the
// upload's size and, where the store's ETag has the multipart form, the
// ETag the parts give; otherwise the failure says what the store answered.
//
// Thread-safety: a MultipartUpload runs on its client's loop thread; the
// source's functions on the offload's threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "s3/bucket_client.h"
#include "s3/lost_uploads.h"
#include "s3/multipart_abort.h"
#include "s3/piece_budget.h"
#include "s3/s3_call.h"
#include "s3/transfer_types.h"

namespace corvane::s3 {

struct UploadedPart {
  int64_t number = 0;
  std::string etag;
  /// The MD5 of the bytes sent (16 bytes), from which the object's
  /// multipart ETag follows.
  std::string md5;
};

/// The ETag a store gives the object that `parts` make: the hex MD5 of the
/// parts' MD5s one after another, "-" and the number of parts.
std::string MultipartEtag(const std::vector<UploadedPart>& parts);

/// The failure of a multipart upload: code "MultipartUpload", "upload
/// multipart failed", the upload id, and `cause` attached.
Error MultipartFailure(const std::string& upload_id, const Error& cause);

/// The text of the warning that the store may keep an incomplete upload of
/// `key`, for what a look left open; "" when it left nothing.
std::string LeftOpenNotice(const std::string& key, const LeftOpen& left);

/// The upload of `size` bytes of `source` in parts of `part` bytes, as the
/// state machine described above.
///
/// Owner: the transfer whose object it is, which keeps it, the source, the
/// progress function, the notice and the Done alive until OnUploaded, and
/// may start it again for another object from there (its parts and their
/// buffers are kept).
class MultipartUpload final : private S3Call::Owner,
                              private PieceBudget::Waiter,
                              private LostUploadsLook::Done {
 public:
  class Done {
   public:
    /// The end: ok, or the failure (upload.h says which).
    virtual void OnUploaded(const Error& err) = 0;

   protected:
    ~Done() = default;
  };

  MultipartUpload();
  ~MultipartUpload();
  MultipartUpload(const MultipartUpload&) = delete;
  MultipartUpload& operator=(const MultipartUpload&) = delete;

  void Start(const Context& ctx, const BucketClient& client, const std::string& key,
             const UploadSource* source, int64_t size, int64_t part,
             const TransferSettings& settings, const std::string& content_type,
             const ProgressFn* progress, const NoticeFn* notice, Done* done);

  bool running() const { return state_ != State::kIdle; }

 private:
  enum class State {
    kIdle, kCreate, kLostLook, kParts, kUnchanged, kComplete, kCompletedCheck, kAbort, kLateLook
  };
  struct Part;
  struct Check;
  struct Compare;
  friend struct Part;
  friend struct Check;
  friend struct Compare;

  void Created(const Error& err);
  void Pump();
  void StartPart(Part* p);
  void PartEnded(Part* p, Error err);
  void PartsEnded();
  void Complete();
  void Completed(const Error& err);
  void Abort();
  void LateLook();
  void Finish();

  void OnAttempt() override;
  Result<net::Flow> OnReplyBody(const net::Response& head, std::string_view chunk) override;
  void OnAttemptFailed(const net::Response& head, const Error& err) override;
  void OnDone(const Error& err) override;
  void OnPieceGranted() override;
  void OnLooked(const LeftOpen& left) override;

  State state_ = State::kIdle;
  std::optional<Context> ctx_;
  std::optional<Context> graced_;
  const BucketClient* client_ = nullptr;
  std::string key_;
  const UploadSource* source_ = nullptr;
  int64_t size_ = 0;
  int64_t part_ = 0;
  TransferSettings settings_;
  std::string content_type_;
  const ProgressFn* progress_ = nullptr;
  const NoticeFn* notice_ = nullptr;
  Done* done_ = nullptr;

  S3Request req_;
  S3Call call_;
  std::string body_;
  TimePoint sent_;
  LostUploads lost_;
  LostUploads late_;
  LeftOpen left_;
  LostUploadsLook look_;
  std::string upload_id_;
  Error failure_;
  // kParts.
  int64_t next_ = 1;   // the next part's number
  int64_t parts_ = 0;  // parts in all
  int running_ = 0;
  bool waiting_piece_ = false;
  std::vector<UploadedPart> done_parts_;
  std::vector<std::unique_ptr<Part>> slots_;
  std::unique_ptr<Check> check_;
  std::unique_ptr<Compare> compare_;
};

}  // namespace corvane::s3
