// The upload of one local file of a copy to the object store, as a state
// machine on the copy's loop; its blocking steps are jobs on the offload:
//
//   kOpen (job: the object named; the file opened; a file of at most
//          kSmallBody read whole, its digests taken, its content type
//          chosen from its name or its first bytes, its status compared
//          with the one the walk took, and closed; a larger one's type
//          chosen and the file kept open)
//   ─► kUpload (s3::ObjectUpload: the small body sent with the request's
//               head; a larger file read on the offload, twice per part,
//               and compared once its last byte has been read)
//   ─► kClose (job: a larger file closed) ─► done
//
// The object is named by the entry's relative name in a batch copy, by the
// file's last path element otherwise, and sent with the content type chosen
// for the file; it replaces an existing object of that name. The file's
// state when the walk looked at it (size, modification and change time) is
// the state the object must be of: a file that differs once its last byte
// has been read fails with "the file changed while it was uploaded" and
// becomes no object. When the store may keep an incomplete upload of the
// object that the program could not tell from another client's, one line
// says so:
//   WARNING "cp <source> <destination>": the store may keep an incomplete upload of <key>: ...
//
// Owner: the copy's run (transfer/copy_run.h), which keeps a few of these
// and starts one again for the next file once it has ended.
// Thread-safety: the loop's thread, but for the jobs' Work.
#pragma once

#include <optional>
#include <string>

#include "base/offload.h"
#include "platform/fs.h"
#include "s3/upload.h"
#include "transfer/copy_read_counter.h"
#include "transfer/object_entry.h"
#include "transfer/transfer_env.h"

namespace corvane::transfer {

class UploadTransfer final : private OffloadJob, private s3::ObjectUpload::Done {
 public:
  class Done {
   public:
    /// The end of the file: `outcome.error` ok, or its failure.
    virtual void OnTransferEnded(UploadTransfer* t, TransferOutcome outcome) = 0;

   protected:
    ~Done() = default;
  };

  explicit UploadTransfer(const TransferEnv* env);
  ~UploadTransfer();
  UploadTransfer(const UploadTransfer&) = delete;
  UploadTransfer& operator=(const UploadTransfer&) = delete;

  void Start(ObjectEntry entry, Done* done);

 private:
  enum class State { kIdle, kOpen, kUpload, kClose };

  void Open();  // the job's work in kOpen
  void End(TransferOutcome outcome);
  void Work() override;
  void Finish() override;
  void OnUploaded(const Error& err) override;

  const TransferEnv* env_;
  State state_ = State::kIdle;
  ObjectEntry entry_;
  Done* done_ = nullptr;

  std::string command_;
  std::string key_;
  std::string content_type_;
  platform::File file_;
  std::string body_;  // a small file's bytes
  TransferOutcome failure_;
  Error closed_;
  std::optional<UploadReadCounter> counter_;
  s3::UploadSource source_;
  s3::ProgressFn sent_;
  s3::NoticeFn notice_;
  s3::ObjectUpload upload_;
};

}  // namespace corvane::transfer
