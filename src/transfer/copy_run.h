// The copy itself, on its loop: entries taken from the feed in producer
// order, each checked (a directory passed over; not a regular file, a
// failure of the source, an object on Glacier: a copy error line with the
// copy's command) and admitted as a transfer while fewer than
// kTransferWorkers objects are in flight, the next batch asked for from the
// feed only when fewer than that wait; every transfer's failure reported as
// it happens; the end once the feed has ended and the last transfer with it.
// The limits are counters here and in the copy's budget of pieces
// (s3/piece_budget.h), never threads.
//
// Owner: the copy (transfer/copy.h), on its caller's thread, which starts it
// on the loop, waits for its end and reads what it gathered.
// Thread-safety: the loop's thread; the results once `ended` has run.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "transfer/copy_collector.h"
#include "transfer/copy_output.h"
#include "transfer/download_transfer.h"
#include "transfer/entry_feed.h"
#include "transfer/transfer_env.h"
#include "transfer/upload_transfer.h"

namespace corvane::transfer {

/// Objects transferred at once, at most.
inline constexpr size_t kTransferWorkers = 256;

class CopyRun final : private EntryFeed::Sink,
                      private DownloadTransfer::Done,
                      private UploadTransfer::Done {
 public:
  struct Setup {
    const TransferEnv* env = nullptr;
    bool download = false;
    EntryFeed* feed = nullptr;
    CopyOutput* output = nullptr;
    CopyErrorCollector* collector = nullptr;
    /// The copy's command text, which source failures name.
    std::string command;
  };

  explicit CopyRun(Setup setup);
  ~CopyRun();
  CopyRun(const CopyRun&) = delete;
  CopyRun& operator=(const CopyRun&) = delete;

  /// Starts the copy; `ended` runs on the loop once nothing of it runs any
  /// more. Loop thread only.
  void Start(std::function<void()> ended);

  /// After the end: the failures of the source, in producer order, and
  /// whether cancellation cut the source short (entries it never gave are
  /// not copied, so the copy is no success).
  const std::vector<Error>& source_errors() const { return source_errors_; }
  bool cut_short() const { return cut_short_; }
  /// Transfers made, at most kTransferWorkers of each kind (for tests).
  size_t transfers_made() const { return downloads_.size() + uploads_.size(); }

 private:
  void OnEntries(std::vector<ObjectEntry>* batch) override;
  void OnFeedEnded() override;
  void OnTransferEnded(DownloadTransfer* t, TransferOutcome outcome) override;
  void OnTransferEnded(UploadTransfer* t, TransferOutcome outcome) override;
  void Ended(TransferOutcome outcome);
  void AdmitLater();
  void Admit();
  void SourceFailure(Error err);
  void MaybeEnd();

  Setup s_;
  std::function<void()> ended_fn_;
  std::deque<ObjectEntry> pending_;
  size_t in_flight_ = 0;
  bool feed_held_ = false;   // a batch came; the feed waits for More
  bool feed_ended_ = false;
  bool admit_posted_ = false;
  bool ended_ = false;
  bool cut_short_ = false;
  std::vector<Error> source_errors_;
  std::vector<std::unique_ptr<DownloadTransfer>> downloads_;
  std::vector<DownloadTransfer*> free_downloads_;
  std::vector<std::unique_ptr<UploadTransfer>> uploads_;
  std::vector<UploadTransfer*> free_uploads_;
};

}  // namespace corvane::transfer
