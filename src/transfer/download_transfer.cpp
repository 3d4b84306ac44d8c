// Thread-safety: see download_transfer.h. A job's Work runs while the loop
// leaves what it touches alone: the state does not move until its Finish.
#include "transfer/download_transfer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/fs.h"
#include "s3/stat.h"
#include "transfer/copy_error_line.h"

namespace corvane::transfer {

namespace {

// Objects above this size get their room reserved before the download.
constexpr int64_t kReserveFrom = 1 << 20;

// The last element of a key: everything after its last "/".
std::string KeyBase(const std::string& key) {
  size_t slash = key.rfind('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

}  // namespace

// One range's chunk on its way into the file: the chunk is copied (it is
// gone once Place returns) and written by a job while the range's request
// holds still.
struct DownloadTransfer::Write final : OffloadJob {
  explicit Write(DownloadTransfer* owner) : t(owner) {}
  void Work() override { err = t->file_->file.WriteAt(offset, bytes); }
  void Finish() override {
    busy = false;
    Written* told = done;
    done = nullptr;
    told->OnWritten(err);
  }
  DownloadTransfer* t;
  bool busy = false;
  std::string bytes;
  int64_t offset = 0;
  Written* done = nullptr;
  Error err;
};

// Room for the object set aside in its file, as its first reply states the
// size: the file system then allocates once instead of page by page.
struct DownloadTransfer::Reserve final : OffloadJob {
  explicit Reserve(DownloadTransfer* owner) : t(owner) {}
  void Work() override { t->room_.Claim(t->file_->file, size); }
  void Finish() override {
    busy = false;
    if (t->downloaded_) t->Downloaded();
  }
  DownloadTransfer* t;
  bool busy = false;
  int64_t size = 0;
};

// The file cut to nothing: the object changed and is fetched again.
struct DownloadTransfer::Cut final : OffloadJob {
  explicit Cut(DownloadTransfer* owner) : t(owner) {}
  void Work() override { err = t->file_->file.Truncate(0); }
  void Finish() override {
    Written* told = done;
    done = nullptr;
    told->OnWritten(err);
  }
  DownloadTransfer* t;
  Written* done = nullptr;
  Error err;
};

DownloadTransfer::DownloadTransfer(const TransferEnv* env)
    : env_(env),
      reserve_(std::make_unique<Reserve>(this)),
      cut_(std::make_unique<Cut>(this)),
      room_(env->reservations),
      held_timer_([this] {
        state_ = State::kPlace;
        env_->offload->Run(this);
      }) {
  // Bytes fetched again after a broken attempt are not told twice.
  moved_ = [this](int64_t bytes) {
    told_ += bytes;
    env_->progress->AddTransferredBytes(bytes);
    room_.Written(bytes);
  };
}

DownloadTransfer::~DownloadTransfer() = default;

void DownloadTransfer::Start(ObjectEntry entry, Done* done) {
  entry_ = std::move(entry);
  done_ = done;
  command_.clear();
  parent_.reset();
  file_.reset();
  temp_path_.clear();
  failure_ = TransferOutcome();
  body_.clear();
  told_ = 0;
  downloaded_ = false;
  held_pauses_ = 0;
  if (entry_.size == 0) {
    // Only the display needs the size; an object whose status cannot be
    // had still gets its transfer, which reports the real failure.
    state_ = State::kHead;
    s3::StatRequest(entry_.url.path, &head_req_);
    if (env_->client) return head_.Start(env_->ctx, *env_->client, head_req_, this);
  }
  Begin();
}

void DownloadTransfer::OnDone(const Error& err) {
  if (!err) {
    entry_.size = s3::ObjectInfoOf(head_.response()).size;
    env_->progress->AddTotalBytes(entry_.size);
  }
  Begin();
}

void DownloadTransfer::Begin() {
  // A small object's file is made once its body is whole: its directories
  // are reached, and its file created, written and put in place, in one
  // job after the GET. Its command is known beforehand, for the GET's own
  // failures; a name that cannot be joined is the preparation's to report.
  memory_ = env_->client != nullptr && entry_.size >= 0 && entry_.size <= kSmallBody;
  if (memory_) {
    Result<ObjectUrl> target = Join(env_->dest, Name());
    if (target.ok()) {
      command_ = ObjectCommand(ToString(entry_.url), ToString(*target));
      return Download();
    }
  }
  state_ = State::kPrepare;
  env_->offload->Run(this);
}

std::string DownloadTransfer::Name() const {
  return env_->batch ? RelativeName(entry_.url) : KeyBase(entry_.url.path);
}

void DownloadTransfer::Work() {
  switch (state_) {
    case State::kPrepare: return Prepare();
    case State::kSpill: return Spill();
    case State::kPlace: return PlaceAttempt();
    case State::kDiscard:
      if (file_) (void)DiscardDownloadFile(std::move(*file_));
      return;
    default: return;
  }
}

void DownloadTransfer::Finish() {
  switch (state_) {
    case State::kPrepare:
      if (!failure_.error.ok()) return End(std::move(failure_));
      return Download();
    case State::kSpill: {
      state_ = State::kDownload;
      Written* told = spill_done_;
      spill_done_ = nullptr;
      if (failure_.error.ok()) memory_ = false;
      // A failure here is the range's, and so the download's.
      Error err = failure_.error;
      failure_ = TransferOutcome();
      return told->OnWritten(err);
    }
    case State::kPlace:
      return Placed();
    case State::kDiscard:
      return End(std::move(failure_));
    default:
      return;
  }
}

void DownloadTransfer::Prepare() {
  // Preparing the local target: failures here name the copy's command.
  const ObjectUrl& dest = env_->dest;
  const bool batch = env_->batch;
  const std::string name = Name();
  if (batch) {
    Error err = env_->directories ? env_->directories->Make(dest.path) : MakeDirectories(dest.path);
    if (err) return Fail(err, "");
  } else if (Result<ObjectEntry> st = LocalStatus(dest);
             !st.ok() && !st.error().Is(ErrObjectNotFound())) {
    return Fail(st.error(), "");
  }
  Result<ObjectUrl> target = Join(dest, name);
  if (!target.ok()) return Fail(target.error(), "");
  command_ = ObjectCommand(ToString(entry_.url), ToString(*target));
  target_path_ = target->path;
  Result<std::vector<std::string>> below = ElementsBelow(target->path, dest.path);
  if (!below.ok()) return Fail(below.error(), command_);
  file_name_ = below->back();
  below->pop_back();
  // The target's directory, reached from the destination without following
  // a link that took the place of a directory during the run; for a batch
  // copy its missing directories are made on the way.
  MadeDirectories own;
  MadeDirectories* directories = env_->directories ? env_->directories : &own;
  Result<std::shared_ptr<const platform::Dir>> parent =
      directories->Reach(dest.path, *below, batch);
  if (!parent.ok()) return Fail(parent.error(), batch ? "" : command_);
  parent_ = std::move(parent).value();
  if (!env_->client) return Fail(env_->client_error, command_);
  if (memory_) return;
  auto create = [&] { return CreateDownloadFileIn(parent_, file_name_, target_path_); };
  Result<DownloadFile> created = env_->temp_files ? env_->temp_files->Create(create) : create();
  if (!created.ok()) return Fail(created.error(), command_);
  file_ = std::move(created).value();
  temp_path_ = file_->path();
}

void DownloadTransfer::Fail(Error err, const std::string& command) {
  failure_ = TransferOutcome{std::move(err), command};
}

void DownloadTransfer::Download() {
  state_ = State::kDownload;
  // The listed size only sizes the transport's buffers, and only when it
  // is a size at all.
  const int64_t hint = entry_.size >= 0 && entry_.size <= s3::kMaxObjectSize ? entry_.size : -1;
  download_.Start(env_->ctx, *env_->client, entry_.url.path, env_->settings, this, &moved_, hint,
                  this);
}

void DownloadTransfer::OnSize(int64_t size) {
  // Room for the object up front, as the head of its first reply states
  // the size. A small object arrives in one or two writes, where the extra
  // call would only cost. The listed size is not used: a listing proves
  // nothing about the object a GET returns.
  if (memory_ || !file_ || size <= kReserveFrom || reserve_->busy) return;
  reserve_->busy = true;
  reserve_->size = size;
  env_->offload->Run(reserve_.get());
}

Result<net::Flow> DownloadTransfer::Place(int64_t offset, std::string_view data, Written* done) {
  if (memory_) {
    const int64_t end = offset + static_cast<int64_t>(data.size());
    if (end <= kSmallBody) {
      if (static_cast<int64_t>(body_.size()) < end) body_.resize(static_cast<size_t>(end));
      std::memcpy(body_.data() + offset, data.data(), data.size());
      return net::Flow::kGo;
    }
    // Larger than it was listed: its file now, and the rest written there.
    spill_.assign(data);
    spill_offset_ = offset;
    spill_done_ = done;
    state_ = State::kSpill;
    env_->offload->Run(this);
    return net::Flow::kPause;
  }
  Write* w = nullptr;
  for (auto& slot : writes_) {
    if (!slot->busy) {
      w = slot.get();
      break;
    }
  }
  if (w == nullptr) {
    writes_.push_back(std::make_unique<Write>(this));
    w = writes_.back().get();
  }
  w->busy = true;
  w->bytes.assign(data);
  w->offset = offset;
  w->done = done;
  env_->offload->Run(w);
  return net::Flow::kPause;
}

void DownloadTransfer::Spill() {
  if (!parent_) {
    Prepare();
    if (!failure_.error.ok()) return;
  }
  auto create = [&] { return CreateDownloadFileIn(parent_, file_name_, target_path_); };
  Result<DownloadFile> created = env_->temp_files ? env_->temp_files->Create(create) : create();
  if (!created.ok()) return Fail(created.error(), command_);
  file_ = std::move(created).value();
  temp_path_ = file_->path();
  Error err = file_->file.WriteAt(0, body_);
  if (!err) err = file_->file.WriteAt(spill_offset_, spill_);
  body_.clear();
  spill_.clear();
  if (err) Fail(err, command_);
}

Result<net::Flow> DownloadTransfer::Restart(Written* done) {
  // The object changed while it was downloaded and is fetched again: no
  // byte of the old version may stay, in the file or on the display.
  room_.Release();
  env_->progress->AddTransferredBytes(-told_);
  told_ = 0;
  if (memory_ || !file_) {
    body_.clear();
    return net::Flow::kGo;
  }
  cut_->done = done;
  env_->offload->Run(cut_.get());
  return net::Flow::kPause;
}

void DownloadTransfer::OnDownloaded(const s3::DownloadResult& result) {
  result_ = result;
  downloaded_ = true;
  // A reservation still under way holds the file: the end waits for it.
  if (!reserve_->busy) Downloaded();
}

void DownloadTransfer::Downloaded() {
  downloaded_ = false;
  room_.Release();
  if (result_.error) {
    // A file that cannot be deleted is not the object's failure; the
    // download's own error is what the user needs to see.
    failure_ = TransferOutcome{result_.error, command_};
    if (!file_) return End(std::move(failure_));
    state_ = State::kDiscard;
    return env_->offload->Run(this);
  }
  state_ = State::kPlace;
  place_error_ = Error();
  env_->offload->Run(this);
}

void DownloadTransfer::PlaceAttempt() {
  if (place_error_.ok() && (!file_ || file_->file.is_open())) {
    // The first attempt: the file made and written (a kept body, its
    // directories reached first), or cut to the verified size and checked.
    if (!file_) {
      if (!parent_) {
        Prepare();
        if (!failure_.error.ok()) return;
      }
      auto create = [&] { return CreateDownloadFileIn(parent_, file_name_, target_path_); };
      Result<DownloadFile> created =
          env_->temp_files ? env_->temp_files->Create(create) : create();
      if (!created.ok()) return Fail(created.error(), command_);
      file_ = std::move(created).value();
      temp_path_ = file_->path();
      if (Error err = file_->file.WriteAt(0, body_)) {
        Fail(err, command_);
        (void)DiscardDownloadFile(std::move(*file_));
        file_.reset();
        return;
      }
    }
    if (Error err = CutToSize(file_->file, result_.size, &file_->status)) {
      Fail(err, command_);
      (void)DiscardDownloadFile(std::move(*file_));
      file_.reset();
      return;
    }
  }
  place_error_ = PlaceDownloadFile(&*file_, env_->placed);
  if (place_error_.ok()) {
    file_.reset();
    return;
  }
  const platform::Dir& dir = *file_->dir;
  if (platform::HeldByAnotherProgram(place_error_, dir, file_->name, file_->final_name) &&
      held_pauses_ < platform::HeldFilePauses().size()) {
    return;  // the next attempt after a pause
  }
  // Whatever refused the rename (a directory in the way, a file held by
  // another program, a name this run has used), the object failed, and its
  // bytes have nowhere to go: no temporary file stays behind.
  Fail(platform::HeldFileFailure(place_error_, dir, file_->name, file_->final_name,
                                 file_->path(), file_->final_path),
       command_);
  (void)platform::RemoveIn(dir, file_->name, file_->path());
  file_.reset();
}

void DownloadTransfer::Placed() {
  if (!failure_.error.ok()) return End(std::move(failure_));
  if (file_) {
    // Held by another program: the pauses are taken on the loop's timer,
    // never by a thread that sleeps.
    state_ = State::kHeld;
    env_->loop->Arm(&held_timer_, platform::HeldFilePauses()[held_pauses_++]);
    return;
  }
  env_->progress->CountFinishedObject();
  End(TransferOutcome());
}

void DownloadTransfer::End(TransferOutcome outcome) {
  state_ = State::kIdle;
  // The temporary file is gone by now: renamed into place, or deleted.
  if (!temp_path_.empty() && env_->temp_files) env_->temp_files->Forget(temp_path_);
  temp_path_.clear();
  file_.reset();
  parent_.reset();
  // A body that grew large is not kept for the next object.
  if (body_.capacity() > static_cast<size_t>(kSmallBody)) std::string().swap(body_);
  done_->OnTransferEnded(this, std::move(outcome));
}

}  // namespace corvane::transfer
