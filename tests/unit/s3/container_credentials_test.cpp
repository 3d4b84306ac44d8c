// The container credentials endpoint.
#include "s3/container_credentials.h"

#include <gtest/gtest.h>

#include "fake_http.h"

namespace corvane::s3 {
namespace {

using net::TransportError;
using net::testing::Failure;
using net::testing::Reply;
using testing::FakeClient;
using testing::RecordedRequest;

// RoleArn is a field the credentials do not need and must not upset the decoding. The expiry lies
// far ahead, so the document does not count as expired.
const char* kContainerDoc = R"({"AccessKeyId":"CAK","SecretAccessKey":"CSK","Token":"CTOK",)"
                   R"("Expiration":"2099-01-01T00:00:00Z","RoleArn":"arn:x"})";

TEST(ContainerCredentials, RelativeUriWithAuthorizationToken) {
  FakeClient http([](const RecordedRequest& r) {
    const std::string* auth = r.Header("Authorization");
    // The token has to arrive exactly as configured. Header returns null when the header is
    // absent, so that is tested before the value is read.
    if (!auth || *auth != "Bearer abc") return Reply(401, "no");
    return Reply(200, kContainerDoc);
  });
  Result<Credentials> c =
      ContainerCredentials(Context(), http, {"/v2/credentials/x", "http://127.0.0.1/ignored", "Bearer abc"});
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->access_key_id, "CAK");
  EXPECT_EQ(c->session_token, "CTOK");
  EXPECT_EQ(c->source, "CredentialsEndpointProvider");
  auto sent = http.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].url, "http://169.254.170.2/v2/credentials/x");  // the relative URI wins
  // The address is link-local, which a proxy could not reach on the caller's behalf, and the token
  // should not pass through one.
  EXPECT_FALSE(sent[0].proxy_from_env);
  EXPECT_EQ(sent[0].connect_timeout, std::chrono::milliseconds(1000));
}

TEST(ContainerCredentials, FullUriOnLoopbackHostsOnly) {
  // A loopback host may have a port, be in upper case or be a bracketed IPv6 address.
  for (const char* uri : {"http://127.0.0.1:8080/creds", "http://LOCALHOST/creds", "http://[::1]/c"}) {
    FakeClient http([](const RecordedRequest&) { return Reply(200, kContainerDoc); });
    Result<Credentials> c = ContainerCredentials(Context(), http, {"", uri, ""});
    ASSERT_TRUE(c.ok()) << uri << ": " << c.error().message();
    EXPECT_EQ(http.requests().at(0).url, uri);
    // An empty token means no Authorization header at all, not one with an empty value.
    EXPECT_EQ(http.requests().at(0).Header("Authorization"), nullptr);
  }
  for (const char* uri : {"http://example.com/creds", "http://10.0.0.1/creds", "not a url"}) {
    FakeClient http;
    Result<Credentials> c = ContainerCredentials(Context(), http, {"", uri, ""});
    ASSERT_FALSE(c.ok()) << uri;
    EXPECT_EQ(c.error().message(), std::string("CredentialsEndpointError: invalid endpoint host, ") +
                                       uri + ", only loopback hosts are allowed.");
    // The host is checked before anything is sent.
    EXPECT_EQ(http.request_count(), 0u);
  }
}

TEST(ContainerCredentials, Failures) {
  FakeClient refused([](const RecordedRequest&) {
    return Failure(TransportError::Kind::kRefused);
  });
  Result<Credentials> c = ContainerCredentials(Context(), refused, {"/c", "", ""});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(),
            "CredentialsEndpointError: failed to load credentials\ncaused by: connection refused");

  // A document of exactly the cap is read; one byte more is refused.
  std::string padded = kContainerDoc;
  // Trailing spaces are valid after a JSON value, so padding brings the document to exactly
  // 1048576 bytes without changing its meaning. One more space below makes it 1048577.
  padded.resize(kMaxCredentialsReply, ' ');
  FakeClient full([&](const RecordedRequest&) { return Reply(200, padded); });
  EXPECT_TRUE(ContainerCredentials(Context(), full, {"/c", "", ""}).ok());
  FakeClient over([&](const RecordedRequest&) { return Reply(200, padded + " "); });
  c = ContainerCredentials(Context(), over, {"/c", "", ""});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(),
            "CredentialsEndpointError: failed to load credentials\ncaused by: reply body larger "
            "than 1048576 bytes");

  FakeClient malformed([](const RecordedRequest&) {
    return Reply(200, R"({"AccessKeyId":"\uZZZZ","SecretAccessKey":"S"})");
  });
  c = ContainerCredentials(Context(), malformed, {"/c", "", ""});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(),
            "CredentialsEndpointError: failed to decode credentials\ncaused by: invalid JSON object");

  // The body is a complete document, but the status is judged first, so no credentials are taken
  // from a 403.
  FakeClient denied([](const RecordedRequest&) { return Reply(403, kContainerDoc); });
  c = ContainerCredentials(Context(), denied, {"/c", "", ""});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "CredentialsEndpointError: failed to load credentials, status 403");
}

}  // namespace
}  // namespace corvane::s3
