// The program's blocking HTTP client interface. The control-service client,
// the S3 client and the self-update all send their requests through a
// Client; nothing above net/ includes curl. The program's client is start-
// and-wait on the asynchronous one (net/loop_client.h over
// net/curl_async.h, on libcurl); unit tests hand the layers above an
// in-process fake instead, so they run without a listening socket.
//
// Thread-safety: a Client's Do may be called from many threads at once. A
// Request's callbacks and the sink run on the HTTP loop's thread while Do
// waits, never two of one request at once.
#pragma once

#include <cstddef>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/http.h"

namespace corvane::net {

class Client {
 public:
  virtual ~Client() = default;

  /// Sends one request and waits for the whole reply. `sink` receives the
  /// body (when null, the body is discarded, kMaxDiscardedBody bytes of it
  /// at most: see there). Returns ok once a reply was
  /// received, whatever its status; a transport failure is an error whose
  /// message is short ("connection refused", "connection reset by peer",
  /// ...) and whose detail is a TransportError; cancellation of `ctx` ends
  /// the request at once and returns ContextCanceled(); a sink or source
  /// error is returned as is. `resp` holds the head of the final reply (after
  /// redirects) as far as it arrived, also when the body then broke off.
  virtual Error Do(const Context& ctx, const Request& req, Response* resp,
                   const BodySink& sink) const = 0;
};

/// The most of a body that the client reads only to drop it (a redirect's
/// that it follows, or any when the caller gives no sink). Past it the
/// request ends with an error naming the reply's status, carrying a
/// BodyTooLarge detail: a peer that sends such a body without end would
/// otherwise be read for ever.
inline constexpr size_t kMaxDiscardedBody = 64 << 10;

/// The program's client: the blocking client of the program's HTTP loops
/// (net/http_loops.h). Connections are kept alive and serve any later
/// request to the same host. Made on first use; lives for the whole
/// process.
const Client& DefaultClient();

/// Attached to the error of a reply body that outgrew what the caller would
/// hold in memory.
struct BodyTooLarge : ErrorDetail {
  explicit BodyTooLarge(size_t l) : limit(l) {}
  size_t limit;
};

/// The failure of a request whose body, read only to be dropped, ran past
/// kMaxDiscardedBody: "the <status> reply's body is larger than <n>
/// bytes", with a BodyTooLarge detail.
Error DiscardedBodyTooLarge(int status);

/// Sends `req` through `client` and gathers the reply body into `*body`. A
/// body longer than `max_body` bytes (after decoding) ends the request with
/// the error "reply body larger than <max_body> bytes" carrying a
/// BodyTooLarge detail; otherwise the outcome is the client's. `*body` holds
/// what arrived either way.
Error Collect(const Client& client, const Context& ctx, const Request& req, Response* resp,
              std::string* body, size_t max_body);

}  // namespace corvane::net
