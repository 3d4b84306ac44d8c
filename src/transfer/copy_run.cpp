// Thread-safety: see copy_run.h.
#include "transfer/copy_run.h"

#include <utility>

#include "transfer/copy_error_line.h"

namespace corvane::transfer {

CopyRun::CopyRun(Setup setup) : s_(std::move(setup)) {}
CopyRun::~CopyRun() = default;

void CopyRun::Start(std::function<void()> ended) {
  ended_fn_ = std::move(ended);
  s_.feed->Start(this);
}

void CopyRun::OnEntries(std::vector<ObjectEntry>* batch) {
  for (ObjectEntry& e : *batch) pending_.push_back(std::move(e));
  batch->clear();
  feed_held_ = true;
  Admit();
}

void CopyRun::OnFeedEnded() {
  feed_ended_ = true;
  feed_held_ = false;
  // A source that ended because of an interrupt did not give every entry.
  if (s_.feed->streamed() && s_.env->ctx.cancelled()) cut_short_ = true;
  MaybeEnd();
}

void CopyRun::OnTransferEnded(DownloadTransfer* t, TransferOutcome outcome) {
  free_downloads_.push_back(t);
  Ended(std::move(outcome));
}

void CopyRun::OnTransferEnded(UploadTransfer* t, TransferOutcome outcome) {
  free_uploads_.push_back(t);
  Ended(std::move(outcome));
}

void CopyRun::Ended(TransferOutcome outcome) {
  --in_flight_;
  if (!outcome.error.ok()) s_.collector->Report(std::move(outcome));
  // The next objects are admitted from a task of their own: the transfer
  // that ended is still on the way out of its last step, and the objects
  // that end in one turn are followed by one admission.
  AdmitLater();
}

void CopyRun::AdmitLater() {
  if (admit_posted_) return;
  admit_posted_ = true;
  s_.env->loop->Post([this] {
    admit_posted_ = false;
    Admit();
  });
}

void CopyRun::SourceFailure(Error err) {
  s_.output->Write(CopyErrorLine(s_.command, err.message()));
  source_errors_.push_back(std::move(err));
}

void CopyRun::Admit() {
  const TransferEnv& env = *s_.env;
  while (!pending_.empty() && in_flight_ < kTransferWorkers) {
    if (env.ctx.cancelled()) {
      // An interrupt stops the copy where it is: the entries not yet
      // admitted are not copied, and the copy is no success.
      pending_.clear();
      cut_short_ = true;
      break;
    }
    ObjectEntry e = std::move(pending_.front());
    pending_.pop_front();
    if (!e.error.ok() && IsCancellation(e.error)) {
      cut_short_ = true;
      continue;
    }
    if (e.type == ObjectType::kDirectory) continue;
    if (e.type != ObjectType::kFile) {
      SourceFailure(Error::New("object '" + ToString(e.url) + "' is not a regular file"));
      continue;
    }
    if (!e.error.ok()) {
      SourceFailure(e.error);
      continue;
    }
    if (e.storage_class == "GLACIER") {
      SourceFailure(Error::New("object '" + ToString(e.url) + "' is on Glacier storage"));
      continue;
    }
    env.progress->AddTotalBytes(e.size);
    env.progress->CountObject();
    ++in_flight_;
    if (s_.download) {
      if (free_downloads_.empty()) {
        downloads_.push_back(std::make_unique<DownloadTransfer>(&env));
        free_downloads_.push_back(downloads_.back().get());
      }
      DownloadTransfer* t = free_downloads_.back();
      free_downloads_.pop_back();
      t->Start(std::move(e), this);
    } else {
      if (free_uploads_.empty()) {
        uploads_.push_back(std::make_unique<UploadTransfer>(&env));
        free_uploads_.push_back(uploads_.back().get());
      }
      UploadTransfer* t = free_uploads_.back();
      free_uploads_.pop_back();
      t->Start(std::move(e), this);
    }
  }
  // The next batch only once fewer than the transfers' worth wait: a
  // source of a million entries holds a batch or two, never all of them.
  if (feed_held_ && !feed_ended_ && pending_.size() < kTransferWorkers) {
    feed_held_ = false;
    s_.feed->More(!env.ctx.cancelled());
  }
  MaybeEnd();
}

void CopyRun::MaybeEnd() {
  if (ended_ || !feed_ended_ || !pending_.empty() || in_flight_ > 0 || admit_posted_) return;
  ended_ = true;
  ended_fn_();
}

}  // namespace corvane::transfer
