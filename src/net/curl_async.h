// The program's asynchronous HTTP client, on libcurl's multi interface,
// driven by one EventLoop: the loop owns every socket of its requests and
// hands libcurl only the ready ones (curl_multi_socket_action), and
// libcurl's timer is one of the loop's timers. Each request is an easy
// handle kept with its call record and reused by the next request, and the
// multi handle's connection cache serves any request's next one to the same
// host; hundreds of requests run at once on one loop.
//
// On top of libcurl, per request: redirects followed hop by hop (net/
// redirect.h), each hop with its own proxy; the idle limit (Request::
// idle_timeout, looked at about once a second); cancellation by the run
// context from any thread, which stops the transfer at once and closes its
// connection; pauses in both directions (net/async_client.h).
//
// A context given grace (Context::WithGrace) is cancelled by the clock,
// which wakes no one: its end is looked for at the once-a-second check, and
// once known, a timer ends the request at that moment.
//
// Owner: whoever made it (net/http_loops.h, a copy's engine in
// transfer/engine.h, or a test), which destroys it before its loop and not
// on the loop's thread; requests still running then end with
// ContextCanceled().
//
// Thread-safety: Start, Resume and Cancel from any thread; everything else
// happens on the loop's thread.
#pragma once

#include <atomic>
#include <memory>

#include "net/async_client.h"
#include "net/event_loop.h"

namespace corvane::net {

class CurlAsyncClient final : public AsyncClient {
 public:
  /// A client whose requests run on `loop`, which must outlive it.
  explicit CurlAsyncClient(EventLoop* loop);
  ~CurlAsyncClient() override;
  CurlAsyncClient(const CurlAsyncClient&) = delete;
  CurlAsyncClient& operator=(const CurlAsyncClient&) = delete;

  RequestId Start(const Context& ctx, const Request& req, Response* resp,
                  RequestCallbacks* cb) override;
  void Resume(RequestId id) override;
  void Cancel(RequestId id) override;
  Loop& loop() override;

 private:
  struct Impl;
  // Shared with the tasks it posts to the loop, so that one running after
  // the client is gone finds it closed instead of freed.
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvane::net
