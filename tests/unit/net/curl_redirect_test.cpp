// The program's HTTP client following redirects against real servers
// (tests/fixtures/hop_server.py, plain HTTP on 127.0.0.1 and HTTPS in one
// process, also serving as the proxy): what each hop sends, where the
// refusals stop, the redirect limit, the proxy chosen for every hop, the
// TLS suite the client puts first, and which connection a request takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "hop_server.h"
#include "net/client.h"
#include "platform/env.h"

namespace corvane::net {
namespace {

using testing::HopServer;

nlohmann::json Redirect(int status, const std::string& location) {
  return {{"status", status}, {"headers", {{"Location", location}}}, {"body", "moved"}};
}

class CurlRedirect : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.up()) << "hop_server.py did not start (a Windows build runs this test "
                                "through ctest, which starts it)";
    server.Routes(nlohmann::json::object());
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                             "NO_PROXY", "no_proxy"}) {
      ASSERT_TRUE(platform::Setenv(name, "").ok());
    }
  }
  void TearDown() override { (void)platform::Setenv("HTTP_PROXY", ""); }

  // Sends `req` (with redirects followed) and gathers the body.
  Error Send(Request req, Response* resp, std::string* body) {
    if (req.max_redirects == 0) req.max_redirects = 10;
    req.ca_file = server.ca();
    return Collect(DefaultClient(), Context(), req, resp, body, 1 << 20);
  }

  static Request Post(std::string url) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.body = "{\"payload\":1}\n";
    r.has_body = true;
    r.headers = {{"Content-Type", "application/json"}};
    return r;
  }

  HopServer server;
};

TEST_F(CurlRedirect, EachStatusGivesTheNextHopItsMethodAndBody) {
  struct Case {
    int status;
    const char* method;
    bool body;
  } cases[] = {{301, "GET", false}, {302, "GET", false}, {303, "GET", false},
               {307, "POST", true}, {308, "POST", true}};
  for (const Case& c : cases) {
    server.ClearLog();
    server.Routes({{"/start", Redirect(c.status, "/next?n=1")}});
    Response resp;
    std::string body;
    Error err = Send(Post(server.http() + "/start"), &resp, &body);
    ASSERT_TRUE(err.ok()) << c.status << ": " << err.message();
    EXPECT_EQ(resp.status, 200) << c.status;
    EXPECT_EQ(body, "ok") << c.status << ": the redirect's own body is not the reply's";
    EXPECT_EQ(resp.effective_url, server.http() + "/next?n=1") << c.status;
    nlohmann::json log = server.Log();
    ASSERT_EQ(log.size(), 2u) << c.status;
    EXPECT_EQ(log[0]["body"], "{\"payload\":1}\n");
    EXPECT_EQ(log[1]["target"], "/next?n=1");
    EXPECT_EQ(log[1]["method"], c.method) << c.status;
    EXPECT_EQ(log[1]["body"], c.body ? "{\"payload\":1}\n" : "") << c.status;
    EXPECT_EQ(log[1]["headers"].contains("content-type"), c.body) << c.status;
  }
}

TEST_F(CurlRedirect, ABodyIsNeverSentToAnotherHost) {
  // localhost is the same server under another host name.
  const std::string other = "http://localhost:" + server.http_port();
  server.Routes({{"/start", Redirect(307, other + "/next")}});
  Response resp;
  std::string body;
  Error err = Send(Post(server.http() + "/start"), &resp, &body);
  EXPECT_EQ(err.message(),
            "307 redirect to another host (http://localhost) not followed: it would send the "
            "request body there");
  ASSERT_NE(err.As<TransportError>(), nullptr);
  EXPECT_EQ(err.As<TransportError>()->kind, TransportError::Kind::kRedirectRefused);
  EXPECT_EQ(server.Log().size(), 1u);
  EXPECT_EQ(body, "");

  // Without a body there is nothing to keep from the other host.
  server.ClearLog();
  Request get;
  get.url = server.http() + "/start";
  ASSERT_TRUE(Send(get, &resp, &body).ok());
  EXPECT_EQ(resp.effective_url, other + "/next");
  nlohmann::json log = server.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["headers"]["host"], "localhost:" + server.http_port());
}

TEST_F(CurlRedirect, HttpsIsNeverLeftForHttp) {
  server.Routes({{"/down", Redirect(302, "{http}/plain")}, {"/up", Redirect(301, "{https}/tls")},
                 {"/stay", Redirect(307, "{https}/tls")}});
  Request down;
  down.url = server.https() + "/down";
  Response resp;
  std::string body;
  Error err = Send(down, &resp, &body);
  EXPECT_EQ(err.message(), "302 redirect from https to http://127.0.0.1 refused");
  nlohmann::json log = server.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["scheme"], "https");

  for (const char* start : {"/stay", "/up"}) {
    server.ClearLog();
    Request r;
    r.url = (std::string(start) == "/up" ? server.http() : server.https()) + start;
    ASSERT_TRUE(Send(r, &resp, &body).ok()) << start;
    EXPECT_EQ(resp.effective_url, server.https() + "/tls") << start;
    EXPECT_EQ(server.Log().back()["scheme"], "https") << start;
  }
}

#ifndef _WIN32
// Schannel, the Windows build's TLS, keeps the system's order of suites.
TEST_F(CurlRedirect, HttpsOffersAes128GcmFirst) {
  Request r;
  r.url = server.https() + "/tls";
  Response resp;
  std::string body;
  ASSERT_TRUE(Send(r, &resp, &body).ok());
  nlohmann::json log = server.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["cipher"], "TLS_AES_128_GCM_SHA256");
}
#endif

TEST_F(CurlRedirect, RequestsGoWhereAConnectionIsFree) {
  // One request holds its connection (and the loop that moves it) while
  // others follow one at a time: each of those finds the connection the one
  // before it left idle, instead of opening a new one beside the busy one.
  server.Routes({{"/held", {{"status", 200}, {"body", "held"}, {"hold", true}}}});
  Request held;
  held.url = server.https() + "/held";
  Error held_err;
  std::thread holder([&] {
    Response resp;
    std::string body;
    held_err = Send(held, &resp, &body);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server.Log().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int i = 0; i < 4; ++i) {
    Request r;
    r.url = server.https() + "/quick";
    Response resp;
    std::string body;
    Error err = Send(r, &resp, &body);
    EXPECT_TRUE(err.ok()) << err.message();
    if (err) break;
  }
  server.Release();
  holder.join();
  ASSERT_TRUE(held_err.ok()) << held_err.message();
  std::set<int> quick_peers;
  for (const nlohmann::json& entry : server.Log()) {
    if (entry["target"] == "/quick") quick_peers.insert(entry["peer"].get<int>());
  }
  EXPECT_EQ(quick_peers.size(), 1u);
}

TEST_F(CurlRedirect, StopsAfterTheLimit) {
  server.Routes({{"/loop", Redirect(302, "/loop")}});
  for (int limit : {10, 3}) {
    server.ClearLog();
    Request r;
    r.url = server.http() + "/loop";
    r.max_redirects = limit;
    Response resp;
    std::string body;
    Error err = Send(r, &resp, &body);
    EXPECT_EQ(err.message(), "stopped after " + std::to_string(limit) + " redirects");
    ASSERT_NE(err.As<TransportError>(), nullptr);
    EXPECT_EQ(err.As<TransportError>()->kind, TransportError::Kind::kTooManyRedirects);
    EXPECT_EQ(server.Log().size(), static_cast<size_t>(limit + 1));
  }
  // Not following at all gives the redirect itself.
  server.ClearLog();
  Request r;
  r.url = server.http() + "/loop";
  r.ca_file = server.ca();
  Response resp;
  std::string body;
  ASSERT_TRUE(Collect(DefaultClient(), Context(), r, &resp, &body, 1 << 20).ok());
  EXPECT_EQ(resp.status, 302);
  EXPECT_EQ(body, "moved");
  EXPECT_EQ(server.Log().size(), 1u);
}

TEST_F(CurlRedirect, EveryHopChoosesItsOwnProxy) {
  // The server is its own proxy: a proxied request arrives with its target
  // in absolute form. Loopback addresses never go through a proxy; the
  // made-up host far.test only can.
  ASSERT_TRUE(platform::Setenv("HTTP_PROXY", server.http()).ok());
  server.Routes({{"/to-far", Redirect(302, "http://far.test/far")},
                 {"/to-near", Redirect(302, "{http}/near")}});

  Request out;
  out.url = server.http() + "/to-far";
  Response resp;
  std::string body;
  ASSERT_TRUE(Send(out, &resp, &body).ok());
  nlohmann::json log = server.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["target"], "/to-far");              // direct
  EXPECT_EQ(log[1]["target"], "http://far.test/far");  // through the proxy
  EXPECT_EQ(resp.effective_url, "http://far.test/far");

  server.ClearLog();
  Request back;
  back.url = "http://far.test/to-near";
  ASSERT_TRUE(Send(back, &resp, &body).ok());
  log = server.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["target"], "http://far.test/to-near");  // through the proxy
  EXPECT_EQ(log[1]["target"], "/near");                    // direct again
  EXPECT_EQ(body, "ok");
}

TEST_F(CurlRedirect, AStreamedBodyStartsOverWhenAKeptConnectionDiesUnderIt) {
  // The server closed an idle kept-alive connection just as a PUT reused
  // it: the transport sends the request again on a new connection, and a
  // streamed body must start over from its first byte for that (stores
  // close idle connections, so this happens to real uploads).
  server.Routes({{"/put", {{"drop_reused", true}}}});
  for (int i = 0; i < 4; ++i) {  // a kept-alive connection on every loop
    Request warm;
    warm.url = server.http() + "/warm";
    Response resp;
    std::string body;
    ASSERT_TRUE(Send(warm, &resp, &body).ok());
  }
  server.ClearLog();
  const std::string payload(100000, 'p');
  size_t pos = 0;
  int starts_over = 0;
  Request put;
  put.method = "PUT";
  put.url = server.http() + "/put";
  put.body_length = static_cast<int64_t>(payload.size());
  put.body_source = [&](char* buf, size_t cap) -> Result<size_t> {
    const size_t n = std::min(cap, payload.size() - pos);
    std::memcpy(buf, payload.data() + pos, n);
    pos += n;
    return n;
  };
  put.body_rewind = [&] {
    ++starts_over;
    pos = 0;
    return true;
  };
  Response resp;
  std::string body;
  Error err = Send(put, &resp, &body);
  if (!err.ok()) {
    // Where the connection's end shows while the body is still being sent
    // (Windows), the request fails instead, as a broken connection that
    // callers send again: never as a failure not worth another try.
    const TransportError* t = err.As<TransportError>();
    ASSERT_NE(t, nullptr) << err.message();
    EXPECT_TRUE(t->temporary()) << err.message();
    return;
  }
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(starts_over, 1);
  nlohmann::json log = server.Log();
  ASSERT_EQ(log.size(), 2u) << log.dump();
  for (const auto& entry : log) EXPECT_EQ(entry["body"], payload);
  EXPECT_NE(log[0]["peer"], log[1]["peer"]);  // the second on a connection of its own
}

}  // namespace
}  // namespace corvane::net
