// The download of one object of a copy into a local file, as a state
// machine on the copy's loop; its blocking steps are jobs on the offload:
//
//   kHead (listed size 0: a HEAD for the display's total, its failure left
//          to the GET to tell)
//   ─► kPrepare (job: the destination and the file's directories made and
//                reached through held directories, and its temporary file
//                created; for an object listed at most kSmallBody, all of it
//                is kPlace's, in one job after the GET)
//   ─► kDownload (s3::ObjectDownload: a small body kept in this transfer's
//                 buffer; a larger one's chunks written by jobs while the
//                 range's request holds still; a small object that turns
//                 out larger spills into a file (kSpill) and goes on so)
//   ─► kPlace (job: a kept body's directories reached, its file created,
//              written, its size checked and put in place in one go; a written file cut to the
//              verified size, checked, closed and put in place; through the
//              copy's PlacedFiles) ─► kHeld (Windows: the file held by
//              another program; the next attempt after a timer's pause,
//              never a sleep) ─► kPlace ...
//   a failure after the file exists ─► kDiscard (job: the temporary file
//   deleted) ─► done
//
// The file is named by the entry's relative name in a batch copy (its directories made first), by the key's last
// element otherwise; the bytes go to a temporary file beside the target,
// which replaces the target only once the whole object has arrived and
// been cut to the size the download verified, and is deleted when the
// download or the rename fails. The failures of the preparation name the
// copy's command, the others the object's.
//
// Owner: the copy's run (transfer/copy_run.h), which keeps a few of these
// and starts one again for the next object once it has ended (its buffers,
// requests and ranges are kept: memory stays flat however many objects go
// through).
// Thread-safety: the loop's thread, but for the jobs' Work, which touches
// only the file and buffers its state hands it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/loop.h"
#include "base/offload.h"
#include "s3/download.h"
#include "s3/s3_call.h"
#include "transfer/local_fs.h"
#include "transfer/object_entry.h"
#include "transfer/reservations.h"
#include "transfer/transfer_env.h"

namespace corvane::transfer {

class DownloadTransfer final : private OffloadJob,
                               private s3::ObjectDownload::Done,
                               private s3::DownloadSink,
                               private s3::S3Call::Owner {
 public:
  class Done {
   public:
    /// The end of the object: `outcome.error` ok, or its failure.
    virtual void OnTransferEnded(DownloadTransfer* t, TransferOutcome outcome) = 0;

   protected:
    ~Done() = default;
  };

  /// Transfers of the copy whose `env` this is; it outlives them.
  explicit DownloadTransfer(const TransferEnv* env);
  ~DownloadTransfer();
  DownloadTransfer(const DownloadTransfer&) = delete;
  DownloadTransfer& operator=(const DownloadTransfer&) = delete;

  void Start(ObjectEntry entry, Done* done);

 private:
  enum class State { kIdle, kHead, kPrepare, kDownload, kSpill, kPlace, kHeld, kDiscard };
  struct Write;
  struct Reserve;
  struct Cut;
  friend struct Write;
  friend struct Reserve;
  friend struct Cut;

  void Begin();
  std::string Name() const;
  void Prepare();        // the job's work in kPrepare
  void Spill();          // ... in kSpill
  void PlaceAttempt();   // ... in kPlace
  void Download();
  void Downloaded();
  void Placed();
  void Fail(Error err, const std::string& command);
  void End(TransferOutcome outcome);

  // OffloadJob: the step of the current state.
  void Work() override;
  void Finish() override;
  // S3Call::Owner: the HEAD.
  void OnDone(const Error& err) override;
  // ObjectDownload::Done.
  void OnDownloaded(const s3::DownloadResult& result) override;
  // DownloadSink.
  void OnSize(int64_t size) override;
  Result<net::Flow> Place(int64_t offset, std::string_view data, Written* done) override;
  Result<net::Flow> Restart(Written* done) override;

  const TransferEnv* env_;
  State state_ = State::kIdle;
  ObjectEntry entry_;
  Done* done_ = nullptr;

  // What the preparation found.
  std::string command_;
  std::string target_path_;
  std::string file_name_;
  std::shared_ptr<const platform::Dir> parent_;
  bool memory_ = false;  // the body is kept in `body_`, no file yet
  std::optional<DownloadFile> file_;
  std::string temp_path_;  // the file's path while InFlightFiles holds it
  TransferOutcome failure_;  // of the current job

  // The download.
  s3::S3Request head_req_;
  s3::S3Call head_;
  s3::ObjectDownload download_;
  s3::DownloadResult result_;
  s3::ProgressFn moved_;
  int64_t told_ = 0;  // bytes told to the display, taken back on a restart
  std::string body_;  // a small object's bytes
  // A chunk that a small object spills into its new file with.
  std::string spill_;
  int64_t spill_offset_ = 0;
  Written* spill_done_ = nullptr;
  std::vector<std::unique_ptr<Write>> writes_;
  std::unique_ptr<Reserve> reserve_;
  std::unique_ptr<Cut> cut_;
  Reservation room_;
  bool downloaded_ = false;  // the download ended while a reservation ran

  // The final rename.
  Error place_error_;
  size_t held_pauses_ = 0;  // pauses taken for another program's hold
  Timer held_timer_;
};

}  // namespace corvane::transfer
