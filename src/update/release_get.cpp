// Thread-safety: see release_get.h.
#include "update/release_get.h"

#include <charconv>

namespace corvane::update {

Result<GetReply> Get(const Context& ctx, const net::Client& http, const std::string& url,
                     const std::string& user_agent, const net::BodySink& sink) {
  net::Request req;
  req.method = "GET";
  req.url = url;
  req.max_redirects = 10;
  req.connect_timeout = std::chrono::seconds(30);
  req.proxy_from_env = true;
  req.user_agent = user_agent;

  bool body_started = false;
  Error sink_error;
  size_t other_body = 0;  // bytes of a reply other than 200
  const Error read_enough = Error::New("the rest of the reply is not read");
  net::BodySink counting = [&](const net::Response& head, std::string_view chunk) -> Error {
    body_started = true;
    if (head.status != 200) {
      if (other_body == kMaxOtherReplyBody) return read_enough;
      chunk = chunk.substr(0, kMaxOtherReplyBody - other_body);
      other_body += chunk.size();
    }
    if (!sink) return Error();
    Error err = sink(head, chunk);
    if (err) sink_error = err;
    return err;
  };

  GetReply reply;
  Error err = http.Do(ctx, req, &reply.head, counting);
  if (!err) return reply;
  if (sink_error) return sink_error;
  // What a reply other than 200 says is in its status and first bytes.
  if (err.Is(read_enough)) return reply;
  if (err.Is(ContextCanceled()) || ctx.cancelled()) {
    return net::UrlError("GET", url, ContextCanceled());
  }
  // Once the reply's head has arrived, a failure belongs to reading its body.
  const auto* transport = err.As<net::TransportError>();
  bool body_cut = body_started || (reply.head.status != 0 && transport &&
                                   transport->kind == net::TransportError::Kind::kEof);
  if (body_cut) {
    reply.read_error = err;
    return reply;
  }
  return net::UrlError("GET", url, err);
}

std::string StatusText(const net::Response& head) {
  std::string text = std::to_string(head.status);
  if (!head.reason.empty()) text.append(" ").append(head.reason);
  return text;
}

int64_t AnnouncedLength(const net::Response& head) {
  if (head.content_length >= 0) return head.content_length;
  const std::string* cl = head.Header("Content-Length");
  if (!cl) return -1;
  int64_t n = -1;
  // "12x" stops before the end, "-5" is negative and an overflowing number sets ec: each gives -1.
  auto [end, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
  if (ec != std::errc() || end != cl->data() + cl->size() || n < 0) return -1;
  return n;
}

}  // namespace corvane::update
