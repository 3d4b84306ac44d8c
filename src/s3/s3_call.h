// One S3 request as a state machine on the loop of its bucket client's
// asynchronous HTTP client: the credentials, the attempt (addressed and
// signed by BucketClient::Prepare), the reply read within its caps and
// judged, and the retries of a failed attempt after their backoff on a
// loop timer, never a sleep:
//
//   Start ─► kCredentials ─► kSending ─► (the reply judged) ─► done
//                 ▲  (kept ones: at once)        │ retryable, attempts left
//                 └──────── kBackoff ◄───────────┘ (RetryDelay on a timer)
//
// kCredentials takes the cache's current credentials, or waits for a fetch
// on the offload (CredentialCache::Fetch) when there are none or they have
// expired; an expired-token reply marks them expired before the retry.
// kBackoff ends at its timer, or at once, as RequestCanceled, when the
// context is cancelled (a context given grace is looked at every 100 ms, as
// its end wakes no one).
//
// Every body has a cap for what it is read for, as s3/bucket_client.h says:
// an error reply's (and a 2xx that may be an error document)
// kMaxReplyDocument, a 2xx that its owner does not read
// net::kMaxDiscardedBody. Past it the attempt fails with the reply's
// status (BodyOverCap) and is retried or not by that status.
//
// Owner: the transfer's state machine whose request it is (a download's
// range, a part, a listing's page), which keeps it, its S3Request and its
// Owner alive until OnDone and may Start it again from there; it keeps its
// HTTP request and reply head, reusing their buffers, from one attempt and
// one request to the next.
// Thread-safety: everything on the async client's loop thread; the
// context's cancellation may come from any thread.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/loop.h"
#include "net/async_client.h"
#include "s3/bucket_client.h"

namespace corvane::s3 {

class S3Call final : private net::RequestCallbacks {
 public:
  /// What the request tells its owner, on the loop.
  class Owner {
   public:
    /// Before every attempt, the first included. An owner that keeps what
    /// it is given (a body it collects) empties it here: a retried
    /// request's reply is read alone, never after the bytes of an attempt
    /// that broke off.
    virtual void OnAttempt() {}
    /// The head of a 2xx reply whose body the owner reads
    /// (S3Request::read_body), before any of its body; an error ends the
    /// attempt with it, unretried unless it is retryable.
    virtual Error OnReplyHead(const net::Response& head) {
      (void)head;
      return Error();
    }
    /// The next chunk of such a body; kPause holds the rest until Resume.
    /// For a reply that may be an error document
    /// (S3Request::ok_reply_may_be_error) the whole body comes at once at
    /// its end, once it has been found to be none. An error ends the
    /// attempt with it.
    virtual Result<net::Flow> OnReplyBody(const net::Response& head, std::string_view chunk) {
      (void)head;
      (void)chunk;
      return net::Flow::kGo;
    }
    /// The next bytes of a streamed body (S3Request::pull_body). A failure
    /// ends the attempt as "RequestError: send request failed" caused by
    /// it.
    virtual Result<net::Pull> OnPull(char* buf, size_t cap) {
      (void)buf;
      (void)cap;
      return net::Pull::End();
    }
    /// Starts the streamed body over from its first byte; false when it
    /// cannot.
    virtual bool OnRewind() { return false; }
    /// After every attempt that failed (the last one included), with what
    /// arrived of the reply's head and the attempt's error. A request that
    /// creates something at the store learns here that an attempt may have
    /// created it without the reply saying so.
    virtual void OnAttemptFailed(const net::Response& head, const Error& err) {
      (void)head;
      (void)err;
    }
    /// The end, exactly once per Start: ok, or the error in the S3 text
    /// form (RequestCanceled once the context was cancelled). The call is
    /// idle by then and may be started again from here.
    virtual void OnDone(const Error& err) = 0;

   protected:
    ~Owner() = default;
  };

  S3Call();
  /// Only while idle (never between Start and OnDone).
  ~S3Call() override;
  S3Call(const S3Call&) = delete;
  S3Call& operator=(const S3Call&) = delete;

  /// Starts `req` for `owner`; `req` stays unchanged until OnDone. Loop
  /// thread only; OnDone never comes from inside this call.
  void Start(const Context& ctx, const BucketClient& client, const S3Request& req, Owner* owner);

  /// Lets a body that the owner paused go on (its next OnReplyBody or
  /// OnPull follows). Loop thread only.
  void Resume();

  bool running() const { return state_ != State::kIdle; }
  /// Attempts begun for the current (or last) request.
  int attempts() const { return attempts_; }
  /// The head of the last attempt's reply, as far as it arrived.
  const net::Response& response() const { return resp_; }

 private:
  enum class State { kIdle, kCredentials, kSending, kBackoff };

  struct StopFn {
    S3Call* call;
    std::weak_ptr<char> alive;
    void operator()() const;
  };

  void Attempt();
  void Send(const Credentials& creds);
  void AttemptEnded(Error err, bool body_broke);
  void Backoff(std::chrono::nanoseconds wait);
  void BackoffTick();
  void Finish(Error err);
  // Runs `fn` on the loop later, unless this call is gone by then.
  template <typename Fn>
  void Later(Fn fn);

  // net::RequestCallbacks.
  Error OnHead(const net::Response& head) override;
  Result<net::Flow> OnBody(const net::Response& head, std::string_view chunk) override;
  Result<net::Pull> OnPull(char* buf, size_t cap) override;
  bool OnRewind() override;
  void OnDone(const Error& err) override;

  State state_ = State::kIdle;
  std::optional<Context> ctx_;
  const BucketClient* client_ = nullptr;
  const S3Request* req_ = nullptr;
  Owner* owner_ = nullptr;
  net::Request hreq_;
  net::Response resp_;
  net::RequestId id_ = 0;
  int attempts_ = 0;

  // This attempt's reply body: an error document (or a 2xx that may be
  // one) held, a dropped body counted, a cap passed, the owner's failure.
  std::string held_;
  size_t discarded_ = 0;
  size_t over_cap_ = 0;
  Error owner_error_;

  Timer backoff_;
  Loop::Clock::time_point backoff_due_;
  std::optional<std::stop_callback<StopFn>> stop_;
  // Tasks posted to the loop hold it weakly: one that runs after the call
  // has gone finds it expired.
  std::shared_ptr<char> alive_;
};

/// Sends `req` on the client's loop and waits for its end (for the callers
/// on a thread of their own: region discovery while a copy is planned).
/// `*resp` gets the head of the last attempt's reply and `*body` (when not
/// null) the body of a 2xx, up to `max_body` bytes (past it the request
/// fails with "reply body larger than <max_body> bytes"). Fails at once on
/// the loop's own thread, where it would wait for ever.
Error SendAndWait(const Context& ctx, const BucketClient& client, const S3Request& req,
                  net::Response* resp, std::string* body = nullptr,
                  size_t max_body = kMaxReplyDocument);

}  // namespace corvane::s3
