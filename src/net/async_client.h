// Asynchronous HTTP requests: a request is started with an object of
// callbacks, and everything it does afterwards (the head of the reply, its
// body chunk by chunk, the pulls of a streamed request body, the end) reaches
// that object on one loop's thread (base/loop.h). A transfer's steps are
// driven from those callbacks as a state machine: its next request starts
// from the OnDone of the one before, without a thread of its own waiting.
//
// The program's client is on libcurl (CurlAsyncClient, net/curl_async.h);
// the blocking net::Client is start-and-wait on top of it
// (net/loop_client.h); unit tests hand in a fake that answers from canned
// replies without sockets (tests/support/fake_async_client.h).
//
// A request behaves as the blocking client's (net/client.h): the same
// Request fields, errors in the same form (a TransportError detail for
// failures below HTTP, "connection timed out" once Request::idle_timeout
// passed with no byte moved, ContextCanceled() on cancellation, a callback's
// own error unchanged), redirects followed hop by hop under
// net/redirect.h's rules, each hop with its own proxy.
//
// Pauses. A body callback may ask the transfer to hold still while the
// bytes are somewhere else (handed to a pool thread to be written, or still
// being read and hashed there): OnBody takes a chunk and returns kPause to
// have no further chunk until Resume; OnPull returns Pull::Paused() when no
// bytes are ready, and is called again after Resume. A paused request's idle
// limit does not run: its peer is not the one keeping it still.
//
// Thread-safety: Start, Resume and Cancel may be called from any thread.
// The callbacks of one request run on the client's loop thread, one at a
// time, never from inside Start, Resume or Cancel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/loop.h"
#include "net/http.h"

namespace corvane::net {

/// Names one request of a client; never reused by that client. 0 names none.
using RequestId = uint64_t;

/// What OnBody asks of the transfer after taking a chunk.
enum class Flow {
  kGo,     // hand on the next chunk when it arrives
  kPause,  // hold the rest of the body until Resume
};

/// The outcome of one OnPull.
struct Pull {
  size_t bytes = 0;    // written into the buffer; 0 without `paused` ends the body
  bool paused = false;  // no bytes are ready yet: pull again after Resume

  static Pull Bytes(size_t n) { return Pull{n, false}; }
  static Pull End() { return Pull{0, false}; }
  static Pull Paused() { return Pull{0, true}; }
};

/// What a request tells its owner. Implemented by the owner (a transfer's
/// state machine, the blocking call), which keeps it alive until OnDone has
/// returned; one object may serve one request after another.
class RequestCallbacks {
 public:
  /// The head of the final reply is complete (status, reason, headers,
  /// content_length and effective_url are in the Response given to Start)
  /// and no byte of its body has come yet. A redirect that is followed never
  /// gets here, nor its body. An error ends the request with it. At most
  /// once per request, always before the first OnBody.
  virtual Error OnHead(const Response& head) {
    (void)head;
    return Error();
  }

  /// The next bytes of the final reply's body (decoded when gzip was asked
  /// for). The chunk is the callback's to take now: it is gone once this
  /// returns, whatever it returns. An error ends the request with it.
  virtual Result<Flow> OnBody(const Response& head, std::string_view chunk) {
    (void)head;
    (void)chunk;
    return Flow::kGo;
  }

  /// The next bytes of a streamed request body (Request::pull_body or
  /// body_source; Request::body_length bytes in all), at most `cap` of
  /// them, written into `buf`. An error ends the request with it.
  virtual Result<Pull> OnPull(char* buf, size_t cap) {
    (void)buf;
    (void)cap;
    return Pull::End();
  }

  /// Starts the streamed body over from its first byte, for a request sent
  /// again on a new connection (a kept-alive one turned out closed by the
  /// peer); the next OnPull gives the first byte. False when it cannot: the
  /// request then fails as a broken connection.
  virtual bool OnRewind() { return false; }

  /// The end of the request, exactly once: ok when a reply arrived whole
  /// (whatever its status), or the error that ended it. The Response holds
  /// the head of the final reply as far as it arrived, also when the body
  /// then broke off. After OnDone begins, the client touches neither this
  /// object, nor the Request, nor the Response again: OnDone may start the
  /// next request with them.
  virtual void OnDone(const Error& err) = 0;

  virtual ~RequestCallbacks() = default;
};

class AsyncClient {
 public:
  virtual ~AsyncClient() = default;

  /// Starts `req`; `*resp` receives the reply's head, `*cb` is told the rest
  /// on loop() (OnDone even when the request cannot start at all). `req`,
  /// `resp` and `cb` must stay valid until OnDone; `ctx` is kept. A
  /// cancellation of `ctx`, from any thread, ends the request at once with
  /// ContextCanceled(). Returns the request's id, for Resume and Cancel.
  virtual RequestId Start(const Context& ctx, const Request& req, Response* resp,
                          RequestCallbacks* cb) = 0;

  /// Lets a paused request move again (its next OnBody or OnPull follows).
  /// Nothing for a request that is not paused or has ended.
  virtual void Resume(RequestId id) = 0;

  /// Ends the request at once with ContextCanceled(); nothing once it has
  /// ended.
  virtual void Cancel(RequestId id) = 0;

  /// The loop whose thread runs the callbacks.
  virtual Loop& loop() = 0;
};

}  // namespace corvane::net
