// An in-process HTTP client for unit tests: answers every request with a
// canned reply (from a handler, from routes keyed by method and URL, or from
// a queue of scripted replies), records what was sent, and can fail the way
// a network fails: a transport error before any reply, a body that breaks
// off part-way, a reply delivered in small chunks, a cancellation once a
// reply is served.
//
// Thread-safety: Do may be called from many threads at once; routes and the
// queue should be set up before requests start.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/client.h"

namespace corvane::net::testing {

struct CannedReply {
  int status = 200;
  std::string reason;
  Headers headers;
  std::string body;
  /// When set, the request fails with this transport error instead of any
  /// reply; `fail_message` overrides its usual short text.
  std::optional<TransportError::Kind> fail;
  std::string fail_message;
  /// Adds a Content-Length header (unless one is given: its value is then
  /// the announced length, true or not) and reports the
  /// length as the reply's announced one.
  bool announce_length = true;
  /// Hands the body to the sink in pieces of this many bytes (0: at once).
  size_t chunk = 0;
  /// When set, the body breaks off after this many bytes with the transport
  /// error "unexpected EOF" (kind kEof), as a cut connection does.
  std::optional<size_t> cut_at;
  /// The final URL after redirects (default: the request's own).
  std::string effective_url;
  /// Cancels the request's context once the reply is served.
  bool cancel_after = false;
};

/// A canned reply of `status` with `body`.
CannedReply Reply(int status, std::string body = "", Headers headers = {});
/// A transport failure of `kind` instead of any reply.
CannedReply Failure(TransportError::Kind kind, std::string message = "");

struct RecordedRequest {
  std::string method;
  std::string url;
  Headers headers;
  std::string body;  // a streamed body is read whole and recorded here
  bool has_body = false;
  int max_redirects = 0;
  std::chrono::milliseconds connect_timeout{0};
  std::string ca_file;
  bool proxy_from_env = true;
  bool expect_continue = false;
  bool accept_gzip = false;
  std::string user_agent;
  int64_t body_length = -1;
  size_t io_buffer = 0;
  std::chrono::seconds idle_timeout{0};
  const std::string* Header(std::string_view name) const { return FindHeader(headers, name); }
};

/// The request as sent, its body not yet read.
RecordedRequest Record(const Request& req);

/// The head that `reply` gives a request of `url` (status, reason, headers,
/// final URL and announced length).
void CannedHead(const CannedReply& reply, const std::string& url, Response* resp);

/// The transport error that a real client gives for `kind`.
Error TransportFailure(TransportError::Kind kind, std::string message = "");

class FakeClient final : public Client {
 public:
  using Handler = std::function<CannedReply(const RecordedRequest&)>;

  /// Answers from routes, then from the queue; anything else gets a 404.
  FakeClient() = default;
  /// Answers every request through `handler`.
  explicit FakeClient(Handler handler) : handler_(std::move(handler)) {}

  /// Answers `method` `url` (exact match) with `reply`, every time.
  void Route(std::string method, std::string url, CannedReply reply);
  /// Answers the next request that no route takes with `reply`.
  void Enqueue(CannedReply reply);

  Error Do(const Context& ctx, const Request& req, Response* resp,
           const BodySink& sink) const override;

  /// Everything sent so far, in order.
  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;

  /// Records `r` (its body whole) and gives the reply Do would give it:
  /// what a FakeAsyncClient over this client answers with.
  CannedReply Serve(const RecordedRequest& r) const;

 private:

  Handler handler_;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, CannedReply> routes_;
  mutable std::deque<CannedReply> queue_;
  mutable std::vector<RecordedRequest> sent_;
};

}  // namespace corvane::net::testing
