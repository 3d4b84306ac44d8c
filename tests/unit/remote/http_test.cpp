/*
 * Checks how a POST to the remote service is built, sent, judged and reported. The first tests
 * take the steps one at a time: adding the session to the URL, masking it, turning a status into
 * an error and formatting the trace. The fixture then runs DoHttp as a whole against an in-process
 * client that hands out queued replies and records each request. A reply has to be queued before
 * the call that uses it. Throughout, errors and traces show the masked URL, while the recorded
 * request carries the real session.
 */
#include "remote/http.h"

#include <gtest/gtest.h>

#include "fake_client.h"
#include "remote/creds.h"
#include "remote/httperr.h"
#include "remote/mask.h"

namespace corvane::remote {
namespace {

// The separator is & once the URL has a question mark, else a question mark. A URL that already
// contains the parameter's name is left alone, even when the name is only part of the path, so an
// old value is kept and not replaced by s1. An empty session adds nothing.
TEST(WithSession, AddsTheParameterOnceWithTheRightSeparator) {
  struct Case {
    const char* url;
    const char* sid;
    const char* want;
  } cases[] = {
      {"http://h/creds", "s1", "http://h/creds?platform_authd_session_id=s1"},
      {"http://h/creds?a=1", "s1", "http://h/creds?a=1&platform_authd_session_id=s1"},
      {"http://h/creds?platform_authd_session_id=old", "s1", "http://h/creds?platform_authd_session_id=old"},
      {"http://h/platform_authd_session_id/x", "s1", "http://h/platform_authd_session_id/x"},
      {"http://h/creds", "", "http://h/creds"},
      {"http://h/creds", "a b&c", "http://h/creds?platform_authd_session_id=a b&c"},  // not escaped
  };
  for (const auto& c : cases) EXPECT_EQ(WithSession(c.url, c.sid), c.want) << c.url;
}

// Without a known session the value is hidden up to the next & or #. Because WithSession does not
// escape, a session may itself contain &; passing it in lets a&b be hidden whole, where stopping
// at the & would leave its second half visible. An empty value gets no stars.
TEST(MaskSessionInUrl, HidesEveryValueOfTheParameter) {
  struct Case {
    const char* url;
    const char* sid;
    const char* want;
  } cases[] = {
      {"http://h/c?platform_authd_session_id=abc", "abc", "http://h/c?platform_authd_session_id=********"},
      {"http://h/c?platform_authd_session_id=abc&x=1#f", "", "http://h/c?platform_authd_session_id=********&x=1#f"},
      {"http://h/c?platform_authd_session_id=&x=1", "", "http://h/c?platform_authd_session_id=&x=1"},
      {"http://h/c?platform_authd_session_id=a&b", "a&b", "http://h/c?platform_authd_session_id=********"},
      {"http://h/c", "abc", "http://h/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSessionInUrl(c.url, c.sid), c.want) << c.url;
}

TEST(CheckResponse, OnlyTwoHundredsPass) {
  // 200 and 299 are the ends of the accepted range; 199 and 300 below are their nearest neighbours
  // outside it.
  for (int status : {200, 204, 299}) {
    net::Response r;
    r.status = status;
    EXPECT_TRUE(checkResponse(r, "POST", "http://h/x", "").ok()) << status;
  }
  for (int status : {199, 300, 304, 404, 500}) {
    net::Response r;
    r.status = status;
    Error err = checkResponse(r, "POST", "http://h/x", "");
    // With no body the text ends at the status, without the dash that introduces a body.
    EXPECT_EQ(err.message(), "POST http://h/x: " + std::to_string(status));
    EXPECT_TRUE(err.Is(ErrHttpStatus()));
    // An ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(err.As<HTTPError>(), nullptr);
    EXPECT_EQ(err.As<HTTPError>()->StatusCode, status);
  }
}

TEST(HTTPError, TextCarriesTheBodyAndUnwrapsToTheSentinel) {
  net::Response r;
  r.status = 403;
  // The URL is handed over already masked and appears in the error text exactly as given, so
  // hiding the session is up to the caller.
  Error err = checkResponse(r, "POST", "http://h/x?platform_authd_session_id=********",
                            R"({"error":"denied"})");
  EXPECT_EQ(err.message(),
            R"(POST http://h/x?platform_authd_session_id=********: 403 - {"error":"denied"})");
  EXPECT_EQ(ErrHttpStatus().message(), "http error");
  const HTTPError* h = err.As<HTTPError>();
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->Unwrap().Is(ErrHttpStatus()));
  std::string reason;
  // The error keeps the reply body, so a caller can still read fields out of it after the failure.
  EXPECT_TRUE(h->Unmarshal("Reply", {TextField("error", &reason)}).ok());
  EXPECT_EQ(reason, "denied");
}

TEST(Dump, LabelSpaceYamlAndAnEmptyLine) {
  // Each inner pair starts with a string, so nlohmann::json builds an object, not an array. Its
  // keys are kept sorted, which is why from is printed before to.
  nlohmann::json body = {{"to", "/a"}, {"from", "k"}};
  // One space follows the label, so only the first YAML line is indented.
  EXPECT_EQ(DumpText("==> req:\n", &body), "==> req:\n from: k\nto: /a\n\n");
  // A null body prints nothing at all, not even the label.
  EXPECT_EQ(DumpText("==> req:\n", nullptr), "");
  CredsResponse reply;
  reply.Token = "secret-creds";
  // The traced form masks the token but still shows the empty encoding, as a pair of quotes.
  nlohmann::json traced = reply.TracedJson();
  EXPECT_EQ(DumpText("==> response:\n", &traced), "==> response:\n encoding: \"\"\ntoken: '********'\n\n");
}

using net::testing::CannedReply;
using net::testing::FakeClient;
using net::TransportError;

// DoHttp against the in-process client: what goes out, and what each kind of
// reply or failure becomes.
class DoHttpTest : public ::testing::Test {
 protected:
  // The Remote is given the address of http_, so it must not be used after the fixture is gone.
  Remote MakeRemote(const std::string& sid, bool debug = false) {
    TokenInfo t;
    t.Sid = sid;
    t.Debug = debug;
    return Remote(t, nullptr, &http_);
  }
  // Posts to `url` for a remote with session `sid`, decoding into a
  // credentials reply; gives the error text ("" on success).
  std::string Post(const std::string& url, const std::string& sid = "sess-secret",
                   CredsResponse* reply = nullptr) {
    // Stands in when the caller passes no reply, so that the body is still decoded and a decoding
    // error can still show up in the returned text.
    CredsResponse local;
    ReplyTarget target;
    target.record = reply ? reply : &local;
    return DoHttp(ctx_, MakeRemote(sid), url, nullptr, target).message();
  }
  // GoogleTest builds a new fixture for each test, so a context cancelled in one test, or a reply
  // left in the queue, does not reach the next.
  Context ctx_;
  FakeClient http_;
};

TEST_F(DoHttpTest, TransportFailureShowsTheMaskedUrl) {
  http_.Enqueue(net::testing::Failure(TransportError::Kind::kRefused));
  EXPECT_EQ(Post("http://127.0.0.1:9/creds"),
            "failed to send request: Post \"http://127.0.0.1:9/creds?platform_authd_session_id=********\": "
            "connection refused");
  // The refused request is recorded too, and the record shows that masking touched only the error
  // text.
  ASSERT_EQ(http_.request_count(), 1u);
  EXPECT_EQ(http_.requests()[0].url, "http://127.0.0.1:9/creds?platform_authd_session_id=sess-secret");
}

TEST_F(DoHttpTest, RequestCarriesTheClientSettingsAndTheBodyAsItIs) {
  http_.Enqueue(net::testing::Reply(200, ""));
  nlohmann::json body = {{"to", "a<b>&c"}, {"from", "k"}};
  ASSERT_TRUE(DoHttp(ctx_, MakeRemote("s1"), "https://api.test/sync?x=1", &body).ok());
  // The second call has neither session nor body: its URL must stay unchanged, and it must send no
  // Content-Type.
  http_.Enqueue(net::testing::Reply(200, ""));
  ASSERT_TRUE(DoHttp(ctx_, MakeRemote(""), "https://api.test/creds", nullptr).ok());

  std::vector<net::testing::RecordedRequest> sent = http_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, "https://api.test/sync?x=1&platform_authd_session_id=s1");
  EXPECT_EQ(sent[0].body, "{\"from\":\"k\",\"to\":\"a<b>&c\"}\n");
  ASSERT_NE(sent[0].Header("Content-Type"), nullptr);
  EXPECT_EQ(*sent[0].Header("Content-Type"), "application/json");
  // Both requests are checked, as the client settings must not depend on whether there is a body.
  for (const auto& r : sent) {
    EXPECT_EQ(r.max_redirects, 10);
    EXPECT_EQ(r.connect_timeout, std::chrono::seconds(30));
    EXPECT_TRUE(r.proxy_from_env);
    EXPECT_TRUE(r.accept_gzip);
  }
  EXPECT_EQ(sent[1].url, "https://api.test/creds");
  EXPECT_FALSE(sent[1].has_body);
  EXPECT_EQ(sent[1].Header("Content-Type"), nullptr);
}

TEST_F(DoHttpTest, RepliesAndTheirErrors) {
  struct Case {
    const char* name;
    CannedReply reply;
    const char* want;  // error text; "" for success
    const char* token;  // the decoded reply's token on success
  };
  CannedReply redirected = net::testing::Reply(403, "{\"error\":\"denied\"}");
  // The address where the redirects ended still has the session in it, so this case needs the
  // masking to be applied to the final URL and not just to the one requested.
  redirected.effective_url = "https://other.test/final?platform_authd_session_id=sess-secret";
  CannedReply cut = net::testing::Reply(200, "{\"token\":\"abcdef\"}");
  // The body stops partway, so decoding has to fail although the status is 200.
  cut.cut_at = 5;
  // In the last case 16 << 20 is 16,777,216 bytes, and one more space takes the body just past the
  // limit.
  Case cases[] = {
      {"ok", net::testing::Reply(200, "{\"token\":\"t1\"}"), "", "t1"},
      {"keys without regard to case", net::testing::Reply(200, "{\"TOKEN\":\"t2\"}"), "", "t2"},
      {"first value only", net::testing::Reply(200, "{\"token\":\"t3\"} {\"token\":\"t4\"}"), "", "t3"},
      {"empty body", net::testing::Reply(200, ""), "", ""},
      {"null", net::testing::Reply(299, "null"), "", ""},
      {"error with body", net::testing::Reply(403, "denied"),
       "error in response: POST https://api.test/creds?platform_authd_session_id=********: 403 - denied", ""},
      {"error without body", net::testing::Reply(404, ""),
       "error in response: POST https://api.test/creds?platform_authd_session_id=********: 404", ""},
      {"3xx not followed", net::testing::Reply(304, ""),
       "error in response: POST https://api.test/creds?platform_authd_session_id=********: 304", ""},
      {"error after redirects names the final URL", redirected,
       "error in response: POST https://other.test/final?platform_authd_session_id=********: 403 - "
       "{\"error\":\"denied\"}", ""},
      {"not JSON", net::testing::Reply(200, "<html>"), "failed to decode response body: ", ""},
      {"body broken off", cut, "failed to decode response body: unexpected EOF", ""},
      {"reply beyond what is held in memory", net::testing::Reply(200, std::string((16 << 20) + 1, ' ')),
       "failed to decode response body: reply body larger than 16 MiB", ""},
  };
  for (auto& c : cases) {
    // Each case has its own client that answers every request with this case's reply, so nothing
    // queued or recorded carries over.
    FakeClient http([&](const net::testing::RecordedRequest&) { return c.reply; });
    TokenInfo t;
    t.Sid = "sess-secret";
    CredsResponse reply;
    ReplyTarget target;
    target.record = &reply;
    Error err = DoHttp(ctx_, Remote(t, nullptr, &http), "https://api.test/creds", nullptr, target);
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(err.ok()) << c.name << ": " << err.message();
      EXPECT_EQ(reply.Token, c.token) << c.name;
    } else {
      // Only the beginning is compared, because the text for a body that is not JSON goes on with
      // the parser's own wording.
      EXPECT_EQ(err.message().substr(0, std::string(c.want).size()), c.want) << c.name;
      EXPECT_EQ(err.message().find("sess-secret"), std::string::npos) << c.name;
    }
  }
}

TEST_F(DoHttpTest, ErrorRepliesUnwrapToTheStatusError) {
  http_.Enqueue(net::testing::Reply(500, "{\"error\":\"x\"}"));
  // No reply target is passed: the status alone makes the call fail. DoHttp puts its own words in
  // front, yet Is and As still reach the HTTPError inside.
  Error err = DoHttp(ctx_, MakeRemote("s"), "http://h/creds", nullptr);
  EXPECT_TRUE(err.Is(ErrHttpStatus()));
  ASSERT_NE(err.As<HTTPError>(), nullptr);
  EXPECT_EQ(err.As<HTTPError>()->StatusCode, 500);
  EXPECT_EQ(err.As<HTTPError>()->Raw, "{\"error\":\"x\"}");
}

TEST_F(DoHttpTest, RawTargetReceivesTheBodyUnchanged) {
  // This body would fail as JSON, so success shows that a raw target skips decoding.
  http_.Enqueue(net::testing::Reply(200, "not json at all"));
  std::string raw;
  ReplyTarget target;
  target.raw = &raw;
  ASSERT_TRUE(DoHttp(ctx_, MakeRemote("s"), "http://h/x", nullptr, target).ok());
  EXPECT_EQ(raw, "not json at all");
}

TEST_F(DoHttpTest, TracingMasksTheSessionButTheRequestCarriesIt) {
  http_.Enqueue(net::testing::Reply(200, "{\"token\":\"creds-doc\",\"encoding\":\"b64\"}"));
  CredsResponse reply;
  ReplyTarget target;
  target.record = &reply;
  ::testing::internal::CaptureStdout();
  Error err = DoHttp(ctx_, MakeRemote("sess-secret", true), "http://h/creds", nullptr, target);
  // The capture ends before the first assertion; an ASSERT that returned earlier would leave
  // stdout redirected for the rest of the run.
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(err.ok()) << err.message();
  // The trace comes in the order of the call: URL, status, reply. The body passed is null, so no
  // request part is expected.
  EXPECT_EQ(out,
            "==> url: http://h/creds?platform_authd_session_id=********\n"
            "resp.statuscode: 200\n"
            "==> response:\n encoding: b64\ntoken: '********'\n\n");
  EXPECT_EQ(http_.requests()[0].url, "http://h/creds?platform_authd_session_id=sess-secret");
}

TEST_F(DoHttpTest, UrlsThatCannotBeSentFailBeforeTheNetwork) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"sync", "failed to send request: Post \"sync?platform_authd_session_id=********\": unsupported protocol scheme \"\""},
      {"ftp://h/x", "failed to send request: Post \"ftp://h/x?platform_authd_session_id=********\": unsupported protocol scheme \"ftp\""},
      {"http://h/a\nb", "failed to create request: parse \"http://h/a\nb?platform_authd_session_id=********\": net/url: invalid control character in URL"},
      {"http://[::1/creds", "failed to create request: parse \"http://[::1/creds?platform_authd_session_id=********\": missing ']' in host"},
      {"http://h:99999/x", "failed to create request: parse \"http://h:99999/x?platform_authd_session_id=********\": invalid port \":99999\" after host"},
      {"http://h:x/", "failed to create request: parse \"http://h:x/?platform_authd_session_id=********\": invalid port \":x\" after host"},
      {"http://a b/x", "failed to create request: parse \"http://a b/x?platform_authd_session_id=********\": invalid character \" \" in host name"},
      {"http://h\x7f/x", "failed to create request: parse \"http://h\x7f/x?platform_authd_session_id=********\": net/url: invalid control character in URL"},
      {"http://h/a%zzb", "failed to create request: parse \"http://h/a%zzb?platform_authd_session_id=********\": invalid URL escape \"%zz\""},
      {"http://h/a%2", "failed to create request: parse \"http://h/a%2?platform_authd_session_id=********\": invalid URL escape \"%2\""},
      {"ftp://[::1/x", "failed to create request: parse \"ftp://[::1/x?platform_authd_session_id=********\": missing ']' in host"},
      {":creds", "failed to create request: parse \":creds?platform_authd_session_id=********\": missing protocol scheme"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DoHttp(ctx_, MakeRemote("s"), c.url, nullptr).message(), c.want) << c.url;
  }
  // Nothing was queued for these calls, and none of them may reach the client.
  EXPECT_EQ(http_.request_count(), 0u);
}

// The other side of the limits above: 65535 is the highest port, a colon without a port is
// allowed, and %25 introduces an IPv6 zone. The escape %zz is rejected in a path but passes in a
// query.
TEST_F(DoHttpTest, WellFormedAddressesGoOut) {
  const char* urls[] = {
      "http://[::1]:8080/creds",
      "https://[2001:db8::1]/creds?x=1",
      "http://[fe80::1%25eth0]:80/c",
      "http://user@h.example:65535/c",
      "https://h.example/a%20b/c?q=%zz",  // the query is sent as it stands
      "HTTP://H.EXAMPLE/c",
      "http://h:/c",
  };
  for (const char* url : urls) {
    // One reply is queued per address, and the count at the end confirms that each was sent once.
    http_.Enqueue(net::testing::Reply(200, ""));
    EXPECT_TRUE(DoHttp(ctx_, MakeRemote("s"), url, nullptr).ok()) << url;
  }
  EXPECT_EQ(http_.request_count(), std::size(urls));
}

TEST_F(DoHttpTest, CancellationReturnsTheContextsOwnError) {
  ctx_.Cancel();
  Error err = DoHttp(ctx_, MakeRemote("s"), "http://127.0.0.1:9/creds", nullptr);
  EXPECT_TRUE(err.Is(ContextCanceled()));
  // Is would also accept a wrapped error, so the text is compared as well: it must have no "failed
  // to send request" in front.
  EXPECT_EQ(err.message(), ContextCanceled().message());
}

TEST_F(DoHttpTest, CancellationWhileTheReplyArrivesIsNotWrapped) {
  FakeClient http([&](const net::testing::RecordedRequest&) {
    // The context is cancelled while the request is under way, and the client then reports a reset
    // connection. The cancellation has to win, or callers would take a deliberate stop for a
    // network failure.
    ctx_.Cancel();
    return net::testing::Failure(TransportError::Kind::kReset);
  });
  TokenInfo t;
  Error err = DoHttp(ctx_, Remote(t, nullptr, &http), "http://h/creds", nullptr);
  EXPECT_EQ(err.message(), ContextCanceled().message());
}

}  // namespace
}  // namespace corvane::remote
