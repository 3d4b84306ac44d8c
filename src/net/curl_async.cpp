// Thread-safety: see curl_async.h.
#include "net/curl_async.h"

#include <curl/curl.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <vector>

#include "net/http_curl.h"
#include "net/redirect.h"

namespace corvane::net {

namespace {

// How often the requests in flight are looked at for idleness (and for a
// grace that has begun to run out). The counters cost a little per request.
constexpr auto kScanEvery = std::chrono::seconds(1);

}  // namespace

struct CurlAsyncClient::Impl final : SocketHandler, std::enable_shared_from_this<Impl> {
  // Runs on the thread that cancels the request's context.
  struct StopFn {
    Impl* impl;
    RequestId id;
    void operator()() const { impl->PostCancel(id); }
  };

  // A request's record: its easy handle with the libcurl side (CurlCall),
  // and the client's bookkeeping. Kept after the request for the next one.
  struct Call final : CurlCall {
    explicit Call(Impl* owner) : deadline([owner, this] { owner->OnDeadline(this); }) {}
    RequestId id = 0;
    std::optional<Context> ctx;
    std::optional<std::stop_callback<StopFn>> stop;
    Timer deadline;        // the end of a grace, once it is known
    bool added = false;    // in the multi handle
    Error pending;         // an outcome a posted task delivers
    curl_off_t moved = -1;  // bytes moved as the last scan saw them
    Loop::Clock::time_point moved_at;
  };

  explicit Impl(EventLoop* l) : loop(l) {}

  EventLoop* loop;
  CURLM* multi = nullptr;
  std::atomic<RequestId> next_id{1};

  // The loop thread's alone.
  std::unordered_map<RequestId, Call*> calls;
  std::vector<std::unique_ptr<Call>> records;  // every Call ever made
  std::vector<Call*> idle_records;
  std::vector<Call*> scan_hits;
  Timer curl_timer{[this] { Action(CURL_SOCKET_TIMEOUT, 0); }};
  Timer scan_timer{[this] { Scan(); }};
  int in_curl = 0;  // inside a libcurl call that may run the owners' callbacks
  bool closed = false;

  // --- libcurl's view of the loop ---

  static int SocketCb(CURL*, curl_socket_t s, int what, void* userp, void*) {
    auto* impl = static_cast<Impl*>(userp);
    const auto sock = static_cast<platform::NativeSocket>(s);
    if (what == CURL_POLL_REMOVE) {
      impl->loop->Unwatch(sock);
      return 0;
    }
    unsigned events = 0;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) events |= platform::kSocketRead;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) events |= platform::kSocketWrite;
    return impl->loop->Watch(sock, events, impl) ? -1 : 0;
  }

  // libcurl asks to be called back after `timeout_ms` (-1: no timer).
  static int TimerCb(CURLM*, long timeout_ms, void* userp) {
    auto* impl = static_cast<Impl*>(userp);
    if (timeout_ms < 0) {
      impl->loop->Disarm(&impl->curl_timer);
    } else {
      impl->loop->Arm(&impl->curl_timer, std::chrono::milliseconds(timeout_ms));
    }
    return 0;
  }

  void OnSocketReady(platform::NativeSocket sock, unsigned events) override {
    int mask = 0;
    if (events & platform::kSocketRead) mask |= CURL_CSELECT_IN;
    if (events & platform::kSocketWrite) mask |= CURL_CSELECT_OUT;
    if (events & platform::kSocketError) mask |= CURL_CSELECT_ERR;
    Action(static_cast<curl_socket_t>(sock), mask);
  }

  void Action(curl_socket_t sock, int mask) {
    int running = 0;
    ++in_curl;
    curl_multi_socket_action(multi, sock, mask, &running);
    --in_curl;
    TakeEnded();
  }

  // --- requests ---

  Call* TakeRecord() {
    if (!idle_records.empty()) {
      Call* c = idle_records.back();
      idle_records.pop_back();
      return c;
    }
    auto made = std::make_unique<Call>(this);
    made->easy = curl_easy_init();
    if (made->easy == nullptr) return nullptr;
    records.push_back(std::move(made));
    return records.back().get();
  }

  void Begin(RequestId id, const Context& ctx, const Request& req, Response* resp,
             RequestCallbacks* cb) {
    if (closed) {
      loop->Post([cb] { cb->OnDone(ContextCanceled()); });
      return;
    }
    Call* c = TakeRecord();
    if (c == nullptr) {
      loop->Post([cb] { cb->OnDone(Error::New("cannot create an HTTP request handle")); });
      return;
    }
    c->id = id;
    c->ctx.emplace(ctx);
    c->req = &req;
    c->resp = resp;
    c->cb = cb;
    c->streamed = req.pull_body || static_cast<bool>(req.body_source);
    c->hop.reset();
    c->redirects = 0;
    calls.emplace(id, c);
    if (ctx.cancelled()) {
      FinishLater(c, ContextCanceled());
      return;
    }
    // Run at once, on this thread, when the context is cancelled already.
    c->stop.emplace(ctx.token(), StopFn{this, id});
    WatchDeadline(c);
    StartHop(c);
  }

  void StartHop(Call* c) {
    SetUpHop(c);
    c->moved = -1;
    c->moved_at = loop->Now();
    const CURLMcode rc = curl_multi_add_handle(multi, c->easy);
    if (rc != CURLM_OK) {
      EndHop(c);
      FinishLater(c, Error::New(std::string("cannot start an HTTP request: ") +
                                curl_multi_strerror(rc)));
      return;
    }
    c->added = true;
    if (!scan_timer.armed()) loop->Arm(&scan_timer, kScanEvery);
  }

  // The end of `c`; its owner hears of it last, once the record is free
  // for the owner's next request.
  void Finish(Call* c, Error err) {
    if (c->added) {
      curl_multi_remove_handle(multi, c->easy);
      c->added = false;
    }
    EndHop(c);
    // Waits for a cancellation that is running its callback on another
    // thread right now (it only posts).
    c->stop.reset();
    loop->Disarm(&c->deadline);
    calls.erase(c->id);
    RequestCallbacks* cb = c->cb;
    c->ctx.reset();
    c->req = nullptr;
    c->resp = nullptr;
    c->cb = nullptr;
    c->hop.reset();
    c->pending = Error();
    c->callback_error = Error();
    idle_records.push_back(c);
    cb->OnDone(err);
  }

  // Finish from a task of its own: OnDone never runs inside Start.
  void FinishLater(Call* c, Error err) {
    c->pending = std::move(err);
    loop->Post([self = shared_from_this(), id = c->id] {
      if (Call* c = self->Find(id)) self->Finish(c, c->pending);
    });
  }

  Call* Find(RequestId id) {
    if (closed) return nullptr;
    auto it = calls.find(id);
    return it == calls.end() ? nullptr : it->second;
  }

  Error Failure(Call* c, CURLcode result) {
    if (c->ctx->cancelled()) return ContextCanceled();
    long os_errno = 0;
    curl_easy_getinfo(c->easy, CURLINFO_OS_ERRNO, &os_errno);
    return TransportFailure(result, os_errno, c->errbuf);
  }

  void TakeEnded() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // The message is gone once its handle leaves the multi handle.
      CURL* easy = msg->easy_handle;
      const CURLcode result = msg->data.result;
      char* priv = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
      HopEnded(static_cast<Call*>(reinterpret_cast<CurlCall*>(priv)), result);
    }
  }

  void HopEnded(Call* c, CURLcode result) {
    curl_multi_remove_handle(multi, c->easy);
    c->added = false;
    EndHop(c);
    if (!c->callback_error.ok()) return Finish(c, c->callback_error);
    if (result != CURLE_OK) return Finish(c, Failure(c, result));
    CompleteHead(c);
    const Response& resp = *c->resp;
    const int max = c->req->max_redirects;
    if (max > 0 && IsRedirect(resp.status, resp.Header("Location"))) {
      Result<Hop> next = NextHop(c->CurrentHop(), resp);
      if (!next.ok()) return Finish(c, next.error());
      if (c->redirects == max) return Finish(c, TooManyRedirects(max));
      c->hop = std::move(next).value();
      ++c->redirects;
      if (c->ctx->cancelled()) return Finish(c, ContextCanceled());
      return StartHop(c);
    }
    if (!c->head_done) {
      // A reply whose head never ended before the transfer did.
      c->head_done = true;
      if (Error err = c->cb->OnHead(resp)) return Finish(c, err);
    }
    Finish(c, Error());
  }

  // --- cancellation, pauses, the idle limit ---

  void PostCancel(RequestId id) {
    loop->Post([self = shared_from_this(), id] {
      if (Call* c = self->Find(id)) self->Finish(c, ContextCanceled());
    });
  }

  void Resume(RequestId id) {
    Call* c = Find(id);
    if (c == nullptr || !c->added || !(c->paused_recv || c->paused_send)) return;
    c->paused_recv = false;
    c->paused_send = false;
    c->moved_at = loop->Now();
    // Bytes libcurl kept back reach OnBody inside this call.
    ++in_curl;
    const CURLcode rc = curl_easy_pause(c->easy, CURLPAUSE_CONT);
    --in_curl;
    if (!c->callback_error.ok()) return Finish(c, c->callback_error);
    if (rc != CURLE_OK) return Finish(c, Failure(c, rc));
    TakeEnded();
  }

  void WatchDeadline(Call* c) {
    const std::optional<Loop::Clock::time_point> end = c->ctx->deadline();
    if (!end || *end == Loop::Clock::time_point::max() || c->deadline.armed()) return;
    loop->Arm(&c->deadline, *end - loop->Now());
  }

  void OnDeadline(Call* c) {
    if (c->ctx->cancelled()) Finish(c, ContextCanceled());
  }

  // Ends the requests that have moved no byte either way (head and body, in
  // and out) for their idle limit, as timed out: a peer that keeps a
  // connection open and says nothing would otherwise hold its owner for
  // ever. Paused requests are still by their owner's wish: their clock
  // starts when they move again.
  void Scan() {
    const auto now = loop->Now();
    scan_hits.clear();
    for (auto& [id, c] : calls) {
      if (!c->added) continue;
      if (c->ctx->deadline()) {
        if (c->ctx->cancelled()) {
          scan_hits.push_back(c);
          continue;
        }
        WatchDeadline(c);
      }
      if (c->paused_recv || c->paused_send) {
        c->moved_at = now;
        continue;
      }
      if (c->req->idle_timeout.count() <= 0) continue;
      curl_off_t down = 0, up = 0;
      long head = 0;
      curl_easy_getinfo(c->easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
      curl_easy_getinfo(c->easy, CURLINFO_SIZE_UPLOAD_T, &up);
      curl_easy_getinfo(c->easy, CURLINFO_HEADER_SIZE, &head);
      const curl_off_t moved = down + up + head;
      if (moved != c->moved) {
        c->moved = moved;
        c->moved_at = now;
      } else if (now - c->moved_at >= c->req->idle_timeout) {
        scan_hits.push_back(c);
      }
    }
    // Owners hear of the ends only now: what they start meanwhile must not
    // change the table walked above.
    for (Call* c : scan_hits) {
      Finish(c, c->ctx->cancelled() ? ContextCanceled() : Failure(c, CURLE_OPERATION_TIMEDOUT));
    }
    if (!calls.empty()) loop->Arm(&scan_timer, kScanEvery);
  }

  // The client's end, on the loop's thread: every request ends cancelled.
  void Close() {
    // First: what the owners start from their OnDone below ends at once.
    closed = true;
    std::vector<Call*> open;
    for (auto& [id, c] : calls) open.push_back(c);
    for (Call* c : open) Finish(c, ContextCanceled());
    loop->Disarm(&curl_timer);
    loop->Disarm(&scan_timer);
    curl_multi_cleanup(multi);
    multi = nullptr;
    for (auto& r : records) curl_easy_cleanup(r->easy);
    records.clear();
    idle_records.clear();
  }
};

CurlAsyncClient::CurlAsyncClient(EventLoop* loop) : impl_(std::make_shared<Impl>(loop)) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURLM* multi = curl_multi_init();
  // Keep every connection the requests in flight opened: the next request
  // to the same host takes one instead of opening its own.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1024L);
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, Impl::SocketCb);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, impl_.get());
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, Impl::TimerCb);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, impl_.get());
  impl_->multi = multi;
}

CurlAsyncClient::~CurlAsyncClient() {
  Impl* impl = impl_.get();
  if (impl->loop->InLoopThread()) {
    impl->Close();
    return;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  impl->loop->Post([&] {
    impl->Close();
    std::lock_guard<std::mutex> lock(mu);
    closed = true;
    // Under the lock: this thread may return (and end `cv`) the moment it
    // sees `closed`.
    cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return closed; });
}

RequestId CurlAsyncClient::Start(const Context& ctx, const Request& req, Response* resp,
                                 RequestCallbacks* cb) {
  const RequestId id = impl_->next_id.fetch_add(1, std::memory_order_relaxed);
  // From the loop's own thread the request starts at once, unless libcurl
  // is running a callback there (it takes no new handle then).
  if (impl_->loop->InLoopThread() && impl_->in_curl == 0) {
    impl_->Begin(id, ctx, req, resp, cb);
  } else {
    impl_->loop->Post([self = impl_, id, ctx, &req, resp, cb] {
      self->Begin(id, ctx, req, resp, cb);
    });
  }
  return id;
}

void CurlAsyncClient::Resume(RequestId id) {
  impl_->loop->Post([self = impl_, id] { self->Resume(id); });
}

void CurlAsyncClient::Cancel(RequestId id) { impl_->PostCancel(id); }

Loop& CurlAsyncClient::loop() { return *impl_->loop; }

}  // namespace corvane::net
