// An in-process AsyncClient (net/async_client.h) for unit tests of code that
// drives requests from a loop, without a socket. It answers from canned
// replies (CannedReply of fake_client.h: routes by method and URL, a queue,
// or a handler), records every request with the body it pulled, and goes
// through each reply as the real client does, one step per task on its loop
// (a ManualLoop, tests/support/manual_loop.h, or a real EventLoop): the
// request body pulled through OnPull in pieces, the head to OnHead, the body
// to OnBody in the reply's chunks, a cut or a transport failure where the
// reply says so, then OnDone. Pauses hold a request until Resume, in both
// directions; cancellation of the context or Cancel ends it at once with
// ContextCanceled(); OnDone never runs inside Start, Resume or Cancel.
//
// With a FakeClient behind it (the store of FakeS3 among them), it answers
// and records through that client, so a test scripts one store for both
// kinds of request.
//
// Scripting beyond CannedReply's, per reply (AsyncReply):
//   - hold: the head waits for Release (to have requests in flight at once);
//   - stall: no head ever comes; the request ends with "connection timed
//     out" once its idle limit has passed on the loop's clock (with a
//     ManualLoop, when the test advances it);
//   - resend: the body is pulled whole, then rewound (OnRewind) and pulled
//     again, as when a kept-alive connection turned out closed under the
//     request; a request that cannot rewind fails as a broken connection.
//
// Owner: the test; it outlives every request started through it, and its
// loop outlives it.
// Thread-safety: Start, Resume, Cancel, Release, Route and Enqueue from any
// thread; requests() and request_count() too. Routes and the queue should be
// set up before requests start.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fake_client.h"
#include "net/async_client.h"

namespace corvane::net::testing {

struct AsyncReply : CannedReply {
  AsyncReply() = default;
  AsyncReply(CannedReply r) : CannedReply(std::move(r)) {}  // NOLINT: implicit by design
  bool hold = false;
  bool stall = false;
  bool resend = false;
};

class FakeAsyncClient final : public AsyncClient {
 public:
  using Handler = std::function<AsyncReply(const RecordedRequest&)>;

  /// Bytes asked of OnPull at a time.
  static constexpr size_t kPullPiece = 16 << 10;

  /// Answers from routes, then from the queue; anything else gets a 404.
  explicit FakeAsyncClient(Loop* loop);
  /// Answers every request through `handler`.
  FakeAsyncClient(Loop* loop, Handler handler);
  /// Answers every request as `backing` would (FakeClient::Serve), which
  /// records it too: the blocking fakes of a test (FakeClient, FakeS3's)
  /// serve its asynchronous requests, and their logs show every request.
  FakeAsyncClient(Loop* loop, const FakeClient* backing);
  /// Ends what is still open with ContextCanceled().
  ~FakeAsyncClient() override;

  void Route(std::string method, std::string url, AsyncReply reply);
  void Enqueue(AsyncReply reply);

  RequestId Start(const Context& ctx, const Request& req, Response* resp,
                  RequestCallbacks* cb) override;
  void Resume(RequestId id) override;
  void Cancel(RequestId id) override;
  Loop& loop() override { return *loop_; }

  /// Lets every held reply go on.
  void Release();

  /// Sees every reply before it goes out (the backing client's too) and may
  /// script it further (hold it, stall it). Set before requests start.
  void Shape(std::function<void(const RecordedRequest&, AsyncReply*)> shape);

  /// Everything sent so far (bodies whole once pulled), in order of start.
  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  /// Requests started and not yet ended. Loop thread only.
  size_t open() const;

 private:
  struct Impl;
  Loop* loop_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvane::net::testing
