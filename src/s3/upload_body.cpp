// Thread-safety: see upload_body.h.
#include "s3/upload_body.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "platform/crypto.h"

namespace corvane::s3 {

namespace {
constexpr size_t kReadBuffer = 1 << 20;
}  // namespace

Result<Digests> DigestRange(const ReadAtFn& read_at, int64_t offset, int64_t length) {
  crypto::Hasher md5(crypto::HashKind::kMd5);
  crypto::Hasher sha(crypto::HashKind::kSha256);
  std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(length, kReadBuffer)));
  int64_t done = 0;
  while (done < length) {
    size_t want = static_cast<size_t>(std::min<int64_t>(length - done, buf.size()));
    Result<size_t> n = read_at(offset + done, buf.data(), want);
    if (!n.ok()) return n.error();
    if (*n == 0) return Error::New("unexpected EOF");
    md5.Update(buf.data(), *n);
    sha.Update(buf.data(), *n);
    done += static_cast<int64_t>(*n);
  }
  std::string raw = md5.Final();
  std::string b64 = Base64Encode(raw);
  return Digests{std::move(raw), std::move(b64), crypto::Hex(sha.Final())};
}

// One buffer's fill: the file read in Work, on the offload.
struct PulledBody::Fill final : OffloadJob {
  void Work() override {
    got = 0;
    err = Error();
    changed = false;
    while (got < want) {
      Result<size_t> n = (*body->read_at_)(at + static_cast<int64_t>(got), buf + got, want - got);
      if (!n.ok()) {
        err = n.error();
        return;
      }
      if (*n == 0) {
        err = Error::New("unexpected EOF");
        return;
      }
      got += *n;
    }
    // The store makes the object once the body's last byte arrives: the
    // file is compared once that byte has been read, before it goes out.
    if (last && body->after_last_read_ && *body->after_last_read_) {
      err = (*body->after_last_read_)();
      changed = !err.ok();
    }
  }
  void Finish() override { body->Filled(this); }

  PulledBody* body = nullptr;
  int index = 0;         // the buffer it fills
  int64_t chunk = 0;     // the chunk it reads
  uint64_t generation = 0;
  int64_t at = 0;
  char* buf = nullptr;
  size_t want = 0;
  bool last = false;
  // Written by Work, read by Finish.
  size_t got = 0;
  Error err;
  bool changed = false;  // `err` is after_last_read's
};

size_t PulledBody::BufferFor(int64_t length) {
  constexpr int64_t kLarge = 512 << 10;
  return static_cast<size_t>(std::clamp<int64_t>(length, 1, kLarge));
}

PulledBody::PulledBody() {
  for (int i = 0; i < 2; ++i) {
    fills_[i] = std::make_unique<Fill>();
    fills_[i]->body = this;
    fills_[i]->index = i;
  }
}

PulledBody::~PulledBody() = default;

void PulledBody::Begin(Offload* offload, const ReadAtFn* read_at, int64_t offset, int64_t length,
                       const std::function<Error()>* after_last_read, const ProgressFn* progress,
                       Listener* listener) {
  offload_ = offload;
  read_at_ = read_at;
  after_last_read_ = after_last_read;
  progress_ = progress;
  listener_ = listener;
  offset_ = offset;
  length_ = length;
  chunk_ = BufferFor(length);
  chunks_ = length <= 0 ? 0 : (length + static_cast<int64_t>(chunk_) - 1) / static_cast<int64_t>(chunk_);
  for (std::vector<char>& b : buf_) {
    // Kept from one body to the next when large enough: a transfer's
    // buffers are reused, not allocated per request.
    if (b.size() < chunk_ || b.size() > 2 * chunk_) b.assign(chunk_, '\0');
  }
  reported_ = 0;
  waiting_ = false;
  want_idle_ = false;
  changed_ = Error();
  Restart();
}

bool PulledBody::Rewind() {
  // Nothing taken since the last start: what is ready, or on its way, is
  // the body's start already.
  if (sent_ == 0 && next_pull_ == 0 && pulled_in_chunk_ == 0 && error_.ok()) return true;
  Restart();
  return true;
}

void PulledBody::Restart() {
  ++generation_;
  next_fill_ = 0;
  next_pull_ = 0;
  pulled_in_chunk_ = 0;
  sent_ = 0;
  error_ = Error();
  holds_[0] = holds_[1] = -1;
  ready_[0] = ready_[1] = 0;
  StartFills();
}

void PulledBody::StartFills() {
  // Chunk n goes into buffer n % 2, at most one chunk ahead of the pulls.
  while (error_.ok() && next_fill_ < chunks_ && next_fill_ <= next_pull_ + 1) {
    const int i = static_cast<int>(next_fill_ % 2);
    if (filling_[i] || holds_[i] >= 0) return;
    Fill& f = *fills_[i];
    f.chunk = next_fill_;
    f.generation = generation_;
    f.at = offset_ + next_fill_ * static_cast<int64_t>(chunk_);
    f.want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk_), offset_ + length_ - f.at));
    f.buf = buf_[i].data();
    f.last = next_fill_ + 1 == chunks_;
    filling_[i] = true;
    ++next_fill_;
    offload_->Run(&f);
  }
}

void PulledBody::Filled(Fill* f) {
  const int i = f->index;
  filling_[i] = false;
  if (f->generation == generation_) {
    if (!f->err.ok()) {
      error_ = f->err;
      if (f->changed) changed_ = f->err;
    } else {
      holds_[i] = f->chunk;
      ready_[i] = f->got;
    }
  }
  if (want_idle_) {
    if (idle()) {
      want_idle_ = false;
      listener_->OnBodyIdle();
    }
    return;
  }
  StartFills();
  if (waiting_ && (!error_.ok() || holds_[next_pull_ % 2] == next_pull_)) {
    waiting_ = false;
    listener_->OnBodyReady();
  }
}

Result<net::Pull> PulledBody::Pull(char* buf, size_t cap) {
  if (!error_.ok()) return error_;
  if (sent_ >= length_) return net::Pull::End();
  const int i = static_cast<int>(next_pull_ % 2);
  if (holds_[i] != next_pull_) {
    StartFills();
    waiting_ = true;
    return net::Pull::Paused();
  }
  const size_t n = std::min(cap, ready_[i] - pulled_in_chunk_);
  std::memcpy(buf, buf_[i].data() + pulled_in_chunk_, n);
  pulled_in_chunk_ += n;
  sent_ += static_cast<int64_t>(n);
  if (progress_ && *progress_ && sent_ > reported_) {
    (*progress_)(sent_ - reported_);
    reported_ = sent_;
  }
  if (pulled_in_chunk_ == ready_[i]) {
    holds_[i] = -1;
    ready_[i] = 0;
    pulled_in_chunk_ = 0;
    ++next_pull_;
    StartFills();
  }
  return net::Pull::Bytes(n);
}

bool PulledBody::WhenIdle() {
  waiting_ = false;
  if (idle()) return true;
  want_idle_ = true;
  return false;
}

}  // namespace corvane::s3
