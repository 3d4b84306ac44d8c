// Thread-safety: see entry_feed.h.
#include "transfer/entry_feed.h"

#include <utility>


namespace corvane::transfer {

namespace {

// Entries a local source gives per job: enough to keep the copy's
// transfers fed between jobs, few enough that a batch costs little memory.
constexpr size_t kLocalBatch = 512;

class Single final : public EntryFeed {
 public:
  Single(ObjectEntry entry, Loop* loop) : loop_(loop) { batch_.push_back(std::move(entry)); }
  void Start(Sink* sink) override {
    sink_ = sink;
    // From a task of its own: the sink hears of nothing inside Start.
    loop_->Post([this] {
      sink_->OnEntries(&batch_);
      if (!ended_) More(false);
    });
  }
  void More(bool) override {
    if (ended_) return;
    ended_ = true;
    loop_->Post([this] { sink_->OnFeedEnded(); });
  }
  bool streamed() const override { return false; }

 private:
  Loop* loop_;
  Sink* sink_ = nullptr;
  std::vector<ObjectEntry> batch_;
  bool ended_ = false;
};

class Local final : public EntryFeed, private OffloadJob {
 public:
  Local(std::unique_ptr<LocalSource> source, Offload* offload)
      : source_(std::move(source)), offload_(offload) {}
  void Start(Sink* sink) override {
    sink_ = sink;
    offload_->Run(this);
  }
  void More(bool go) override {
    if (!held_) return;
    held_ = false;
    if (!go || done_) {
      ended_ = true;
      return sink_->OnFeedEnded();
    }
    offload_->Run(this);
  }
  bool streamed() const override { return true; }

 private:
  void Work() override {
    batch_.clear();
    done_ = source_->Next(&batch_, kLocalBatch);
  }
  void Finish() override {
    held_ = true;
    if (batch_.empty()) return More(true);
    sink_->OnEntries(&batch_);
  }

  std::unique_ptr<LocalSource> source_;
  Offload* offload_;
  Sink* sink_ = nullptr;
  std::vector<ObjectEntry> batch_;
  bool done_ = false;   // the source has no more
  bool held_ = false;   // a batch was handed over; More goes on
  bool ended_ = false;
};

class Remote final : public EntryFeed, private s3::Listing::Sink {
 public:
  Remote(const Context& ctx, const s3::BucketClient* client, const ObjectUrl& source)
      : ctx_(ctx), client_(client), source_(source) {
    params_.prefix = source_.prefix;
    params_.delimiter = source_.delimiter;
    // On the offload's threads: the matcher is a plain function of the key.
    params_.accept = [this](const std::string& key) { return MatchKey(source_, key); };
    params_.report_empty = !IsBucket(source_);
  }
  void Start(EntryFeed::Sink* sink) override {
    sink_ = sink;
    listing_.Start(ctx_, *client_, params_, this);
  }
  void More(bool go) override {
    if (ended_) return sink_->OnFeedEnded();
    listing_.More(go);
  }
  bool streamed() const override { return true; }

 private:
  void OnPage(std::vector<s3::ListedObject>* page) override {
    batch_.clear();
    for (s3::ListedObject& obj : *page) {
      std::optional<ObjectUrl> url = MatchedUrl(source_, obj.key);
      if (!url) continue;
      ObjectEntry e;
      e.url = std::move(*url);
      e.type = obj.is_prefix || (!obj.key.empty() && obj.key.back() == '/')
                   ? ObjectType::kDirectory
                   : ObjectType::kFile;
      e.etag = std::move(obj.etag);
      e.size = obj.size;
      e.storage_class = std::move(obj.storage_class);
      e.mod_time = obj.last_modified;
      batch_.push_back(std::move(e));
    }
    if (batch_.empty()) return listing_.More();
    sink_->OnEntries(&batch_);
  }
  void OnListed(const Error& err) override {
    ended_ = true;
    if (err.ok()) return sink_->OnFeedEnded();
    // The failure (a cancellation too) comes as an entry of its own, after
    // the page before it; the next More ends the feed.
    batch_.clear();
    batch_.push_back(ErrorEntry(err));
    sink_->OnEntries(&batch_);
  }

  Context ctx_;
  const s3::BucketClient* client_;
  ObjectUrl source_;
  s3::ListParams params_;
  s3::Listing listing_;
  EntryFeed::Sink* sink_ = nullptr;
  std::vector<ObjectEntry> batch_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<EntryFeed> SingleEntryFeed(ObjectEntry entry, Loop* loop) {
  return std::make_unique<Single>(std::move(entry), loop);
}

std::unique_ptr<EntryFeed> LocalFeed(std::unique_ptr<LocalSource> source, Offload* offload) {
  return std::make_unique<Local>(std::move(source), offload);
}

std::unique_ptr<EntryFeed> ListingFeed(const Context& ctx, const s3::BucketClient* client,
                                       const ObjectUrl& source) {
  return std::make_unique<Remote>(ctx, client, source);
}

}  // namespace corvane::transfer
