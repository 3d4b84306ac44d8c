// Thread-safety: see s3_call.h.
#include "s3/s3_call.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "net/client.h"
#include "s3/errors.h"
#include "s3/retry.h"

namespace corvane::s3 {

namespace {

// How often a backoff under a context given grace looks whether the grace
// has run out: its end wakes no one.
constexpr auto kGraceLook = std::chrono::milliseconds(100);

bool IsOk(int status) { return status >= 200 && status <= 299; }

const Error& OverCapError() {
  static const Error err = Error::New("reply body over its cap");
  return err;
}

}  // namespace

void S3Call::StopFn::operator()() const {
  // On the cancelling thread: only a post.
  S3Call* self = call;
  std::weak_ptr<char> weak = alive;
  self->client_->async().loop().Post([self, weak] {
    if (weak.expired() || self->state_ != State::kBackoff) return;
    self->Finish(RequestCanceled());
  });
}

S3Call::S3Call()
    : backoff_([this] { BackoffTick(); }), alive_(std::make_shared<char>()) {}

S3Call::~S3Call() { stop_.reset(); }

template <typename Fn>
void S3Call::Later(Fn fn) {
  std::weak_ptr<char> weak = alive_;
  client_->async().loop().Post([weak, fn = std::move(fn)]() mutable {
    if (!weak.expired()) fn();
  });
}

void S3Call::Start(const Context& ctx, const BucketClient& client, const S3Request& req,
                   Owner* owner) {
  ctx_.emplace(ctx);
  client_ = &client;
  req_ = &req;
  owner_ = owner;
  attempts_ = 0;
  Attempt();
}

void S3Call::Attempt() {
  ++attempts_;
  owner_->OnAttempt();
  if (ctx_->cancelled()) {
    state_ = State::kSending;
    Later([this] { AttemptEnded(RequestCanceled(), false); });
    return;
  }
  if (SharedCredentials creds = client_->credentials().Current()) {
    Send(*creds);
    return;
  }
  state_ = State::kCredentials;
  std::weak_ptr<char> weak = alive_;
  client_->credentials().Fetch(*ctx_, &client_->offload(),
                               [this, weak](const Result<SharedCredentials>& got) {
                                 if (weak.expired() || state_ != State::kCredentials) return;
                                 if (!got.ok()) return AttemptEnded(got.error(), false);
                                 Send(**got);
                               });
}

void S3Call::Send(const Credentials& creds) {
  state_ = State::kSending;
  resp_ = net::Response();
  held_.clear();
  discarded_ = 0;
  over_cap_ = 0;
  owner_error_ = Error();
  client_->Prepare(creds, *req_, &hreq_);
  id_ = client_->async().Start(*ctx_, hreq_, &resp_, this);
}

void S3Call::Resume() {
  if (state_ == State::kSending) client_->async().Resume(id_);
}

Error S3Call::OnHead(const net::Response& head) {
  if (!IsOk(head.status) || !req_->read_body || req_->ok_reply_may_be_error) return Error();
  Error err = owner_->OnReplyHead(head);
  if (err) owner_error_ = err;
  return err;
}

Result<net::Flow> S3Call::OnBody(const net::Response& head, std::string_view chunk) {
  if (IsOk(head.status) && !req_->ok_reply_may_be_error) {
    if (!req_->read_body) {
      // Read only to be dropped: a store that sends it without end would
      // hold the request for ever.
      if (chunk.size() > net::kMaxDiscardedBody - discarded_) {
        over_cap_ = net::kMaxDiscardedBody;
        return OverCapError();
      }
      discarded_ += chunk.size();
      return net::Flow::kGo;
    }
    Result<net::Flow> flow = owner_->OnReplyBody(head, chunk);
    if (!flow.ok()) owner_error_ = flow.error();
    return flow;
  }
  if (chunk.size() > kMaxReplyDocument - held_.size()) {
    over_cap_ = kMaxReplyDocument;
    return OverCapError();
  }
  held_.append(chunk);
  return net::Flow::kGo;
}

Result<net::Pull> S3Call::OnPull(char* buf, size_t cap) {
  // A failure of the body's source ends the request as the transport's
  // failure would, unretried unless it is itself retryable: the owner
  // tells a file that changed meanwhile from it.
  return owner_->OnPull(buf, cap);
}

bool S3Call::OnRewind() { return owner_->OnRewind(); }

void S3Call::OnDone(const Error& err) {
  const bool ok_reply = IsOk(resp_.status);
  if (over_cap_ > 0 && err.Is(OverCapError())) {
    return AttemptEnded(BodyOverCap(resp_, over_cap_), false);
  }
  if (err) {
    if (err.Is(ContextCanceled()) || ctx_->cancelled()) {
      return AttemptEnded(RequestCanceled(), false);
    }
    // The owner's own failure, unchanged.
    if (!owner_error_.ok() && err.Is(owner_error_)) return AttemptEnded(err, false);
    // The owner fetches a 2xx body that broke off again itself.
    if (ok_reply && req_->caller_retries_body) return AttemptEnded(err, true);
    return AttemptEnded(NewError("RequestError", "send request failed", err), false);
  }
  if (!ok_reply) return AttemptEnded(client_->DecodeError(resp_, held_), false);
  if (!req_->ok_reply_may_be_error) return AttemptEnded(Error(), false);
  if (Error inside = client_->ErrorInOkReply(resp_, held_)) return AttemptEnded(inside, false);
  if (req_->read_body) {
    Result<net::Flow> taken = owner_->OnReplyBody(resp_, held_);
    if (!taken.ok()) return AttemptEnded(taken.error(), false);
  }
  AttemptEnded(Error(), false);
}

void S3Call::AttemptEnded(Error err, bool body_broke) {
  if (!err.ok()) owner_->OnAttemptFailed(resp_, err);
  if (err.ok() || body_broke) return Finish(std::move(err));
  if (ExpiredCredentials(err)) client_->credentials().Expire();
  const ClientOptions& hooks = client_->hooks();
  const RetryStep next = NextAttempt(attempts_ - 1, client_->retry_count(), err,
                                     resp_.Header("Retry-After"), hooks.random_below);
  if (!next.again) return Finish(std::move(err));
  if (hooks.debug_log) hooks.debug_log("retryable error: " + err.message());
  Backoff(next.wait);
}

void S3Call::Backoff(std::chrono::nanoseconds wait) {
  state_ = State::kBackoff;
  Loop& loop = client_->async().loop();
  backoff_due_ = loop.Now() + std::chrono::duration_cast<Loop::Clock::duration>(wait);
  // Runs at once, posting, when the context is cancelled already.
  stop_.emplace(ctx_->token(), StopFn{this, alive_});
  Loop::Clock::duration first = backoff_due_ - loop.Now();
  if (ctx_->deadline()) first = std::min<Loop::Clock::duration>(first, kGraceLook);
  loop.Arm(&backoff_, first);
}

void S3Call::BackoffTick() {
  if (state_ != State::kBackoff) return;
  if (ctx_->cancelled()) return Finish(RequestCanceled());
  Loop& loop = client_->async().loop();
  const Loop::Clock::duration left = backoff_due_ - loop.Now();
  if (left > Loop::Clock::duration::zero()) {
    loop.Arm(&backoff_, std::min<Loop::Clock::duration>(left, kGraceLook));
    return;
  }
  stop_.reset();
  Attempt();
}

void S3Call::Finish(Error err) {
  if (backoff_.armed()) client_->async().loop().Disarm(&backoff_);
  stop_.reset();
  state_ = State::kIdle;
  Owner* owner = owner_;
  owner->OnDone(err);
}

namespace {

// One request on the loop, its end waited for on another thread.
class Waited final : public S3Call::Owner {
 public:
  Waited(std::string* body, size_t max_body) : body_(body), max_body_(max_body) {}

  void OnAttempt() override {
    if (body_) body_->clear();
  }
  Result<net::Flow> OnReplyBody(const net::Response&, std::string_view chunk) override {
    if (chunk.size() > max_body_ - body_->size()) {
      return Error::WithDetail("reply body larger than " + std::to_string(max_body_) + " bytes",
                               std::make_shared<net::BodyTooLarge>(max_body_));
    }
    body_->append(chunk);
    return net::Flow::kGo;
  }
  void OnDone(const Error& err) override {
    std::lock_guard<std::mutex> lock(mu_);
    err_ = err;
    done_ = true;
    cv_.notify_one();
  }
  Error Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    // Bounded by the request: its attempts' idle limits, the retry count
    // and the context's cancellation all reach OnDone.
    cv_.wait(lock, [this] { return done_; });
    return err_;
  }

 private:
  std::string* body_;
  size_t max_body_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  Error err_;
};

}  // namespace

Error SendAndWait(const Context& ctx, const BucketClient& client, const S3Request& req,
                  net::Response* resp, std::string* body, size_t max_body) {
  Loop& loop = client.async().loop();
  if (loop.InLoopThread()) return Error::New("a blocking S3 request on its loop's own thread");
  S3Request sent = req;
  sent.read_body = body != nullptr;
  Waited owner(body, max_body);
  S3Call call;
  // The call lives on this thread's stack and ends on the loop's: the
  // waiter leaves only once the loop has let go of it.
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  loop.Post([&] { call.Start(ctx, client, sent, &owner); });
  Error err = owner.Wait();
  loop.Post([&] {
    *resp = call.response();
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return released; });
  return err;
}

}  // namespace corvane::s3
