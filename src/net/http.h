// The vocabulary of the program's HTTP client (net/client.h): a request, the
// head of its reply, the callbacks that stream bodies in and out, and the
// detail attached to transport failures.
//
// Thread-safety: plain values. A Request's callbacks (body_source,
// body_rewind) and a BodySink run on the thread of the HTTP loop that moves
// the request (net/event_loop.h) while the caller of a blocking Do waits, one
// at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace corvane::net {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

/// The first value of header `name` (compared without regard to case), or
/// nullptr.
const std::string* FindHeader(const Headers& headers, std::string_view name);

/// Supplies the next bytes of a streamed request body into `buf` (at most
/// `cap` bytes). Returns the number of bytes written, 0 at the end, or an
/// error, which aborts the request and is returned by Do() unchanged.
using BodySource = std::function<Result<size_t>(char* buf, size_t cap)>;

/// How long a request may move no byte before it is given up: 60 seconds,
/// the usual read time-out of S3 clients, or the whole number of seconds in
/// CORVANE_IDLE_TIMEOUT (read once; tests shorten the limit with it).
std::chrono::seconds DefaultIdleTimeout();

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  /// In-memory body; used when `body_source` is empty. A request with neither
  /// sends no body.
  std::string body;
  bool has_body = false;  // true to send `body` even when it is empty
  /// Streamed body of exactly `body_length` bytes.
  BodySource body_source;
  int64_t body_length = -1;
  /// An asynchronous request's streamed body (net/async_client.h): its
  /// `body_length` bytes come from the callbacks' OnPull, which may pause.
  /// (A blocking Do streams through `body_source` instead.)
  bool pull_body = false;
  /// Starts the streamed body over from its first byte; false when it
  /// cannot. The transport sends a request again on a new connection when
  /// a kept-alive one turns out to have been closed by the peer, and needs
  /// the body from its start for that. Without it, such a request fails.
  std::function<bool()> body_rewind;
  /// Redirects followed at most, under the rules of net/redirect.h (each
  /// hop checked, its proxy chosen anew); one more fails with "stopped
  /// after <n> redirects". 0 does not follow any (the 3xx reply is returned
  /// as it is).
  int max_redirects = 0;
  /// Gives up on establishing a connection after this long.
  std::chrono::milliseconds connect_timeout{30000};
  /// Ends the request as a time-out ("connection timed out", a temporary
  /// transport failure) once it has moved no byte either way for this long:
  /// a peer that keeps the connection open and says nothing would otherwise
  /// hold its caller for ever. Default: DefaultIdleTimeout().
  std::chrono::seconds idle_timeout = DefaultIdleTimeout();
  /// PEM file of the only authorities to trust; empty trusts the system's.
  std::string ca_file;
  /// Take the proxy from the standard environment variables (Go's rules).
  bool proxy_from_env = true;
  /// Send "Expect: 100-continue" before the body (otherwise never sent).
  bool expect_continue = false;
  /// Ask for gzip and decode it transparently.
  bool accept_gzip = false;
  std::string user_agent;
  /// Bytes moved per read from or write to the connection while the body
  /// flows; 0 keeps the transport's defaults (16 KiB in, 64 KiB out). Large
  /// bodies ask for more and spend fewer system calls per byte; every request
  /// in flight holds one buffer of this size.
  size_t io_buffer = 0;
};

struct Response {
  int status = 0;
  std::string reason;  // the HTTP/1.x reason phrase, e.g. "Not Found"
  Headers headers;     // of the final reply (after redirects)
  std::string effective_url;
  const std::string* Header(std::string_view name) const { return FindHeader(headers, name); }
  /// The Content-Length the reply announced, or -1. Set as soon as the head
  /// has arrived, so a body sink can judge the announced length before the
  /// first byte of the body.
  int64_t content_length = -1;
};

/// Receives the reply body chunk by chunk; `head` has the status and headers.
/// Returns an error to abort the transfer; Do() then returns it unchanged.
using BodySink = std::function<Error(const Response& head, std::string_view chunk)>;

/// What went wrong below HTTP; attached to transport errors as their detail.
struct TransportError : ErrorDetail {
  enum class Kind {
    kRefused,     // connection refused
    kReset,       // connection reset by the peer
    kBroken,      // broken pipe while sending
    kTimeout,     // connect or I/O time-out
    kDns,         // host name not resolved
    kTls,         // certificate or handshake failure
    kEof,         // the reply ended before its announced length
    kTooManyRedirects,
    kRedirectRefused,  // a redirect the rules do not follow (net/redirect.h)
    kBadUrl,
    kOther,
  };
  Kind kind = Kind::kOther;
  /// Whether trying again may succeed (network-level, not a protocol fault).
  bool temporary() const {
    return kind == Kind::kRefused || kind == Kind::kReset || kind == Kind::kBroken ||
           kind == Kind::kTimeout || kind == Kind::kEof || kind == Kind::kDns;
  }
};

/// "POST" -> "Post": the method as Go writes it in its client errors.
std::string MethodTitle(std::string_view method);

/// A transport error in the common form: Post "URL": cause. The cause stays
/// attached.
Error UrlError(std::string_view method, std::string_view shown_url, const Error& cause);

}  // namespace corvane::net
