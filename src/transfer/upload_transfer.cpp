// Thread-safety: see upload_transfer.h.
#include "transfer/upload_transfer.h"

#include <string_view>
#include <utility>

#include "base/base64.h"
#include "base/go_quote.h"
#include "platform/crypto.h"
#include "transfer/content_type.h"
#include "transfer/copy_error_line.h"
#include "s3/errors.h"
#include "transfer/local_fs.h"

namespace corvane::transfer {

namespace {

// How the file changed since it was looked at ("" when it did not): its
// size, its modification time, or its change time, which no program can
// set back (a same-size rewrite that restores the modification time still
// moves it).
std::string HowItChanged(const ObjectEntry& seen, const platform::FileStat& now) {
  if (now.size != seen.size) {
    return "it held " + std::to_string(seen.size) + " bytes when it was opened and " +
           std::to_string(now.size) + " bytes after its last byte was read";
  }
  if (now.mod_time != seen.mod_time) return "its modification time moved";
  if (now.change_time != seen.change_time) return "its change time moved";
  return "";
}

// The file compared against its state when the walk looked at it.
Error Unchanged(const platform::File& file, const ObjectEntry& seen) {
  Result<platform::FileStat> now = file.Stat();
  if (!now.ok()) return now.error();
  const std::string how = HowItChanged(seen, *now);
  if (how.empty()) return Error();
  return Error::New("the file changed while it was uploaded: " + how);
}

// A warning line in the form of a copy error line.
std::string WarningLine(std::string_view command, std::string_view message) {
  return "WARNING " + GoQuote(command) + ": " + FlattenMessage(message);
}

}  // namespace

UploadTransfer::UploadTransfer(const TransferEnv* env) : env_(env) {
  source_.size = [this]() -> Result<int64_t> { return entry_.size; };
  source_.read_at = [this](int64_t offset, char* buf, size_t n) -> Result<size_t> {
    Result<size_t> got = file_.ReadAt(offset, buf, n);
    if (got.ok()) {
      // The digests' reads count nothing; the sending's do.
      const int64_t moved = counter_->Count(offset, static_cast<int64_t>(*got));
      if (moved > 0) env_->progress->AddTransferredBytes(moved);
    }
    return got;
  };
  source_.unchanged = [this]() -> Error { return Unchanged(file_, entry_); };
  // A small body's bytes, told once it has gone up.
  sent_ = [this](int64_t bytes) {
    if (source_.body != nullptr) env_->progress->AddTransferredBytes(bytes);
  };
  notice_ = [this](const std::string& message) {
    if (env_->write_line) env_->write_line(WarningLine(command_, message));
  };
}

UploadTransfer::~UploadTransfer() = default;

void UploadTransfer::Start(ObjectEntry entry, Done* done) {
  entry_ = std::move(entry);
  done_ = done;
  failure_ = TransferOutcome();
  closed_ = Error();
  command_.clear();
  source_.body = nullptr;
  counter_.emplace();
  state_ = State::kOpen;
  env_->offload->Run(this);
}

void UploadTransfer::Work() {
  if (state_ == State::kOpen) return Open();
  if (state_ == State::kClose) closed_ = file_.Close();
}

void UploadTransfer::Open() {
  const std::string name = env_->batch ? RelativeName(entry_.url) : Base(entry_.url);
  Result<ObjectUrl> target = Join(env_->dest, name);
  if (!target.ok()) {
    failure_ = TransferOutcome{target.error(), ""};
    return;
  }
  command_ = ObjectCommand(ToString(entry_.url), ToString(*target));
  key_ = target->path;
  Result<platform::File> opened = OpenLocalFile(entry_.url.path);
  if (!opened.ok()) {
    failure_ = TransferOutcome{opened.error(), command_};
    return;
  }
  file_ = std::move(opened).value();
  if (!env_->client) {
    file_.Close();
    failure_ = TransferOutcome{env_->client_error, command_};
    return;
  }
  if (entry_.size <= kSmallBody) {
    // Read once: the digests, the content type and the body all come from
    // these bytes, and the status compared after them is the last look.
    body_.resize(static_cast<size_t>(entry_.size));
    size_t got = 0;
    while (got < body_.size()) {
      Result<size_t> n = file_.ReadAt(static_cast<int64_t>(got), body_.data() + got,
                                      body_.size() - got);
      if (!n.ok()) {
        file_.Close();
        failure_ = TransferOutcome{
            s3::NewError("ReadRequestBody", "unable to read request body", n.error()), command_};
        return;
      }
      if (*n == 0) break;
      got += *n;
    }
    body_.resize(got);
    Error changed = Unchanged(file_, entry_);
    if (!changed && got != static_cast<size_t>(entry_.size)) {
      changed = Error::New("the file changed while it was uploaded: it held " +
                           std::to_string(entry_.size) + " bytes when it was opened and " +
                           std::to_string(got) + " bytes after its last byte was read");
    }
    file_.Close();
    if (changed) {
      failure_ = TransferOutcome{changed, command_};
      return;
    }
    content_type_ = ChooseContentType(entry_.url.path, [this](size_t n) -> Result<std::string> {
      return body_.substr(0, n);
    });
    source_.body = &body_;
    source_.body_md5_base64 = Base64Encode(crypto::Md5(body_));
    source_.body_sha256_hex = crypto::Hex(crypto::Sha256(body_));
    return;
  }
  // The sniffing read goes straight to the file: it moves nothing, so it
  // is not counted.
  content_type_ = ChooseContentType(entry_.url.path, [this](size_t n) -> Result<std::string> {
    std::string head(n, '\0');
    Result<size_t> got = file_.ReadAt(0, head.data(), n);
    if (!got.ok()) return got.error();
    head.resize(*got);
    return head;
  });
}

void UploadTransfer::Finish() {
  if (state_ == State::kClose) {
    if (closed_) return End(TransferOutcome{closed_, command_});
    return End(std::move(failure_));
  }
  if (!failure_.error.ok()) return End(std::move(failure_));
  state_ = State::kUpload;
  upload_.Start(env_->ctx, *env_->client, key_, &source_, env_->settings, content_type_, &sent_,
                &notice_, this);
}

void UploadTransfer::OnUploaded(const Error& err) {
  failure_ = TransferOutcome{err, err ? command_ : std::string()};
  if (source_.body == nullptr) {
    state_ = State::kClose;
    return env_->offload->Run(this);
  }
  End(std::move(failure_));
}

void UploadTransfer::End(TransferOutcome outcome) {
  state_ = State::kIdle;
  source_.body = nullptr;
  if (body_.capacity() > static_cast<size_t>(kSmallBody)) std::string().swap(body_);
  if (outcome.error.ok()) env_->progress->CountFinishedObject();
  done_->OnTransferEnded(this, std::move(outcome));
}

}  // namespace corvane::transfer
