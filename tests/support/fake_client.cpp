/*
 * Answers blocking requests from scripted replies. Do records the request, reads a streamed body
 * to its end, lets Serve choose the reply, then plays it back to the sink in pieces on the calling
 * thread. mu_ guards routes, queue and recorded requests, and is not held while a handler, body
 * source or sink runs. Record, CannedHead and TransportFailure keep no state, so other fakes can
 * build the same records, heads and errors.
 */
#include "fake_client.h"

#include <cstdlib>

#include <algorithm>
#include <memory>

namespace corvane::net::testing {

CannedReply Reply(int status, std::string body, Headers headers) {
  CannedReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

CannedReply Failure(TransportError::Kind kind, std::string message) {
  CannedReply r;
  r.fail = kind;
  r.fail_message = std::move(message);
  return r;
}

// The kind travels as a TransportError detail, so callers can test it whatever the text says; an
// empty message is replaced by the usual one for the kind.
Error TransportFailure(TransportError::Kind kind, std::string message) {
  using K = TransportError::Kind;
  if (message.empty()) {
    switch (kind) {
      case K::kRefused: message = "connection refused"; break;
      case K::kReset: message = "connection reset by peer"; break;
      case K::kBroken: message = "broken pipe"; break;
      case K::kTimeout: message = "connection timed out"; break;
      case K::kDns: message = "no such host"; break;
      case K::kTls: message = "tls: handshake failure"; break;
      case K::kEof: message = "unexpected EOF"; break;
      case K::kTooManyRedirects: message = "stopped after 10 redirects"; break;
      case K::kRedirectRefused: message = "302 redirect from https to http://elsewhere.test refused"; break;
      case K::kBadUrl: message = "URL using bad/illegal format or missing URL"; break;
      case K::kOther: message = "transport failure"; break;
    }
  }
  auto detail = std::make_shared<TransportError>();
  detail->kind = kind;
  return Error::WithDetail(std::move(message), detail);
}

void FakeClient::Route(std::string method, std::string url, CannedReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[{std::move(method), std::move(url)}] = std::move(reply);
}

void FakeClient::Enqueue(CannedReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(reply));
}

std::vector<RecordedRequest> FakeClient::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sent_;
}

size_t FakeClient::request_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sent_.size();
}

// Records first, so a request that ends in the 404 shows up too. A route wins over the handler and
// is copied for reuse; a queue entry is used up, and the queue is consulted when there is no
// handler.
CannedReply FakeClient::Serve(const RecordedRequest& r) const {
  {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.push_back(r);
    auto it = routes_.find({r.method, r.url});
    if (it != routes_.end()) return it->second;
    if (!handler_ && !queue_.empty()) {
      CannedReply next = std::move(queue_.front());
      queue_.pop_front();
      return next;
    }
  }
  // Called with mu_ released, so a handler may itself call requests() or Enqueue.
  if (handler_) return handler_(r);
  CannedReply missing = Reply(404, "404 page not found\n");
  missing.reason = "Not Found";
  return missing;
}

RecordedRequest Record(const Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.url = req.url;
  r.headers = req.headers;
  r.body = req.body;
  r.has_body = req.has_body || !req.body.empty() || static_cast<bool>(req.body_source) ||
               req.pull_body;
  r.max_redirects = req.max_redirects;
  r.connect_timeout = req.connect_timeout;
  r.ca_file = req.ca_file;
  r.proxy_from_env = req.proxy_from_env;
  r.expect_continue = req.expect_continue;
  r.accept_gzip = req.accept_gzip;
  r.user_agent = req.user_agent;
  r.body_length = req.body_length;
  r.io_buffer = req.io_buffer;
  r.idle_timeout = req.idle_timeout;
  return r;
}

void CannedHead(const CannedReply& reply, const std::string& url, Response* resp) {
  resp->status = reply.status;
  resp->reason = reply.reason;
  resp->headers = reply.headers;
  resp->effective_url = reply.effective_url.empty() ? url : reply.effective_url;
  // For the body "hello" with no Content-Length given, this adds the header with 5 and announces
  // 5. A given "10" stays as it is and announces 10, whatever the body holds.
  if (reply.announce_length) {
    if (const std::string* given = resp->Header("Content-Length")) {
      // A reply that announces a length of its own (a lie, or a HEAD's).
      resp->content_length = std::strtoll(given->c_str(), nullptr, 10);
    } else {
      resp->headers.push_back({"Content-Length", std::to_string(reply.body.size())});
      resp->content_length = static_cast<int64_t>(reply.body.size());
    }
  }
}

Error FakeClient::Do(const Context& ctx, const Request& req, Response* resp,
                     const BodySink& sink) const {
  *resp = Response();
  // Leaves before Serve, so a request cancelled up front is not recorded; the same goes for one
  // whose body source fails below.
  if (ctx.cancelled()) return ContextCanceled();
  RecordedRequest r = Record(req);
  if (req.body_source) {
    r.body.clear();
    char buf[4096];
    for (;;) {
      Result<size_t> n = req.body_source(buf, sizeof buf);
      if (!n.ok()) return n.error();
      if (*n == 0) break;
      r.body.append(buf, *n);
    }
  }

  CannedReply reply = Serve(r);
  if (reply.fail) return TransportFailure(*reply.fail, reply.fail_message);

  CannedHead(reply, req.url, resp);

  std::string_view body = reply.body;
  if (req.method == "HEAD") body = {};
  if (reply.cut_at) body = body.substr(0, std::min(*reply.cut_at, body.size()));
  // With a 10-byte body, cut_at 7 and chunk 3, the sink gets 3, 3 and 1 bytes and the request then
  // fails with kEof. The lower bound of 1 keeps the step of the loop above zero for an empty body.
  const size_t piece = reply.chunk ? reply.chunk : std::max<size_t>(body.size(), 1);
  for (size_t off = 0; off < body.size(); off += piece) {
    if (ctx.cancelled()) return ContextCanceled();
    if (sink) {
      if (Error err = sink(*resp, body.substr(off, piece))) return err;
    }
  }
  if (reply.cut_at) return TransportFailure(TransportError::Kind::kEof);
  // The request itself still succeeds; the caller meets the cancellation at its next look at the
  // context.
  if (reply.cancel_after) ctx.Cancel();
  return Error();
}

}  // namespace corvane::net::testing
