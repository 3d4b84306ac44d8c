// An in-process stand-in for the HTTP layer: answers each request through a
// test-supplied function and records what was sent.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http.h"
#include "s3/config.h"
#include "s3/transport.h"

namespace corvane::s3::testing {

struct FakeReply {
  int status = 200;
  std::string reason;
  net::Headers headers;
  std::string body;
  /// When set, the request fails with this transport error instead.
  std::optional<net::TransportError::Kind> transport_error;
};

struct Sent {
  std::string method;
  std::string url;
  net::Headers headers;
  std::string body;
  bool expect_continue = false;
  std::string user_agent;
  const std::string* Header(std::string_view name) const { return net::FindHeader(headers, name); }
};

class FakeHttp {
 public:
  using Handler = std::function<FakeReply(const Sent&)>;
  explicit FakeHttp(Handler h) : handler_(std::move(h)) {}

  Sender sender() {
    return [this](const Context& ctx, const net::Request& req, net::Response* resp,
                  const net::BodySink& sink) -> Error {
      if (ctx.cancelled()) return ContextCanceled();
      Sent s{req.method, req.url, req.headers, req.body, req.expect_continue, req.user_agent};
      if (req.body_source) {
        char buf[4096];
        for (;;) {
          Result<size_t> n = req.body_source(buf, sizeof buf);
          if (!n.ok()) return n.error();
          if (*n == 0) break;
          s.body.append(buf, *n);
        }
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        sent_.push_back(s);
      }
      FakeReply r = handler_(s);
      if (r.transport_error) {
        auto d = std::make_shared<net::TransportError>();
        d->kind = *r.transport_error;
        const char* text = d->kind == net::TransportError::Kind::kRefused ? "connection refused"
                                                                          : "connection reset by peer";
        return Error::WithDetail(text, d);
      }
      *resp = net::Response();
      resp->status = r.status;
      resp->reason = r.reason;
      resp->headers = r.headers;
      resp->content_length = static_cast<int64_t>(r.body.size());
      if (!r.body.empty() && sink && req.method != "HEAD") {
        if (Error e = sink(*resp, r.body)) return e;
      }
      return Error();
    };
  }

  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }

 private:
  Handler handler_;
  std::mutex mu_;
  std::vector<Sent> sent_;
};

/// An environment of fixed values (everything else unset).
inline EnvLookup FixedEnv(std::map<std::string, std::string> vars) {
  auto m = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
  return [m](const std::string& name) -> std::optional<std::string> {
    auto it = m->find(name);
    if (it == m->end()) return std::nullopt;
    return it->second;
  };
}

/// The base environment of these tests: keys, no home files, no metadata
/// service.
inline std::map<std::string, std::string> BaseEnv() {
  return {{"AWS_ACCESS_KEY_ID", "AKID"},
          {"AWS_SECRET_ACCESS_KEY", "SECRET"},
          {"HOME", "/nonexistent-home"},
          {"AWS_EC2_METADATA_DISABLED", "true"}};
}

inline std::string ErrorDoc(const std::string& code, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" +
         message + "</Message><RequestId>RID</RequestId><HostId>HID</HostId></Error>";
}

}  // namespace corvane::s3::testing
