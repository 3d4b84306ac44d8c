#include "remote/http.h"

#include <gtest/gtest.h>

#include "remote/creds.h"
#include "remote/httperr.h"
#include "remote/mask.h"

namespace corvane::remote {
namespace {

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
  for (int status : {200, 204, 299}) {
    net::Response r;
    r.status = status;
    EXPECT_TRUE(checkResponse(r, "POST", "http://h/x", "").ok()) << status;
  }
  for (int status : {199, 300, 304, 404, 500}) {
    net::Response r;
    r.status = status;
    Error err = checkResponse(r, "POST", "http://h/x", "");
    EXPECT_EQ(err.message(), "POST http://h/x: " + std::to_string(status));
    EXPECT_TRUE(err.Is(ErrHttpStatus()));
    ASSERT_NE(err.As<HTTPError>(), nullptr);
    EXPECT_EQ(err.As<HTTPError>()->StatusCode, status);
  }
}

TEST(HTTPError, TextCarriesTheBodyAndUnwrapsToTheSentinel) {
  net::Response r;
  r.status = 403;
  Error err = checkResponse(r, "POST", "http://h/x?platform_authd_session_id=********",
                            R"({"error":"denied"})");
  EXPECT_EQ(err.message(),
            R"(POST http://h/x?platform_authd_session_id=********: 403 - {"error":"denied"})");
  EXPECT_EQ(ErrHttpStatus().message(), "http error");
  const HTTPError* h = err.As<HTTPError>();
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->Unwrap().Is(ErrHttpStatus()));
  std::string reason;
  EXPECT_TRUE(h->Unmarshal("Reply", {TextField("error", &reason)}).ok());
  EXPECT_EQ(reason, "denied");
}

TEST(Dump, LabelSpaceYamlAndAnEmptyLine) {
  nlohmann::json body = {{"to", "/a"}, {"from", "k"}};
  EXPECT_EQ(DumpText("==> req:\n", &body), "==> req:\n from: k\nto: /a\n\n");
  EXPECT_EQ(DumpText("==> req:\n", nullptr), "");
  CredsResponse reply;
  reply.Token = "secret-creds";
  nlohmann::json traced = reply.TracedJson();
  EXPECT_EQ(DumpText("==> response:\n", &traced), "==> response:\n encoding: \"\"\ntoken: '********'\n\n");
}

class DoHttpTest : public ::testing::Test {
 protected:
  Remote MakeRemote(const std::string& sid) {
    TokenInfo t;
    t.Sid = sid;
    return Remote(t, nullptr);
  }
};

TEST_F(DoHttpTest, TransportFailureShowsTheMaskedUrl) {
  Context ctx;
  CredsResponse reply;
  ReplyTarget target;
  target.record = &reply;
  Error err = DoHttp(ctx, MakeRemote("sess-secret"), "http://127.0.0.1:9/creds", nullptr, target);
  EXPECT_EQ(err.message(),
            "failed to send request: Post \"http://127.0.0.1:9/creds?platform_authd_session_id=********\": "
            "connection refused");
}

TEST_F(DoHttpTest, UrlsThatCannotBeSentFailBeforeTheNetwork) {
  Context ctx;
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"sync", "failed to send request: Post \"sync?platform_authd_session_id=********\": unsupported protocol scheme \"\""},
      {"ftp://h/x", "failed to send request: Post \"ftp://h/x?platform_authd_session_id=********\": unsupported protocol scheme \"ftp\""},
      {"http://h/a\nb", "failed to create request: parse \"http://h/a\nb?platform_authd_session_id=********\": net/url: invalid control character in URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DoHttp(ctx, MakeRemote("s"), c.url, nullptr).message(), c.want) << c.url;
  }
}

TEST_F(DoHttpTest, CancellationReturnsTheContextsOwnError) {
  Context ctx;
  ctx.Cancel();
  Error err = DoHttp(ctx, MakeRemote("s"), "http://127.0.0.1:9/creds", nullptr);
  EXPECT_TRUE(err.Is(ContextCanceled()));
  EXPECT_EQ(err.message(), ContextCanceled().message());
}

}  // namespace
}  // namespace corvane::remote
