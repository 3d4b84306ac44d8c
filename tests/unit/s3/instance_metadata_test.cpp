// The instance metadata service: token, then role, then the role's document.
#include "s3/instance_metadata.h"

#include <gtest/gtest.h>

#include "fake_http.h"

namespace corvane::s3 {
namespace {

using net::TransportError;
using net::testing::Failure;
using net::testing::Reply;
using testing::CannedReply;
using testing::FakeClient;

// Runs InstanceMetadataCredentials against a fake HTTP client whose routes stand for the metadata
// service. A PUT obtains a session token, a GET lists the roles, and a second GET fetches the
// document of the role found, which becomes the credentials. The tests check the requests sent as
// well as the result: their order, headers and connection settings, the fallback when no token is
// given, and the error text when a step fails. Each case builds its own client, so routes and
// recorded requests do not carry over.
constexpr const char* kBase = "http://imds.test";
constexpr const char* kTokenUrl = "http://imds.test/latest/api/token";
constexpr const char* kRolesUrl = "http://imds.test/latest/meta-data/iam/security-credentials/";
// The role list's URL with the role name appended, so the name in the list replies must stay "web"
// for this route to be hit.
constexpr const char* kRoleUrl = "http://imds.test/latest/meta-data/iam/security-credentials/web";
const char* kMetadataDoc =
    R"({"Code":"Success","AccessKeyId":"IAK","SecretAccessKey":"ISK","Token":"ITOK",)"
    R"("Expiration":"2099-01-01T00:00:00Z"})";

TEST(InstanceMetadata, TokenThenRoleThenDocument) {
  FakeClient http;
  http.Route("PUT", kTokenUrl, Reply(200, "SESSION"));
  // Two roles with different line ends. The document must be asked for at the URL ending in "web",
  // so the first line counts and its carriage return must be dropped.
  http.Route("GET", kRolesUrl, Reply(200, "web\r\nother\n"));
  http.Route("GET", kRoleUrl, Reply(200, kMetadataDoc));
  // The base ends in two extra slashes, yet the URLs checked below have none of them: trailing
  // slashes must be removed before the paths are joined on.
  Result<Credentials> c = InstanceMetadataCredentials(Context(), http, std::string(kBase) + "//");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->access_key_id, "IAK");
  EXPECT_EQ(c->secret_access_key, "ISK");
  EXPECT_EQ(c->session_token, "ITOK");
  EXPECT_EQ(c->source, "EC2RoleProvider");
  EXPECT_TRUE(c->expires.has_value());

  auto sent = http.requests();
  // Stops the test on another count, since the lines below index up to sent[2].
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].url, kTokenUrl);
  ASSERT_NE(sent[0].Header("X-aws-ec2-metadata-token-ttl-seconds"), nullptr);
  // The token lifetime asked for, in seconds: 21600 / 3600 = 6 hours.
  EXPECT_EQ(*sent[0].Header("X-aws-ec2-metadata-token-ttl-seconds"), "21600");
  EXPECT_EQ(sent[1].url, kRolesUrl);
  EXPECT_EQ(sent[2].url, kRoleUrl);
  for (const auto& r : sent) {
    EXPECT_FALSE(r.proxy_from_env) << r.url;  // a link-local service, never through a proxy
    EXPECT_EQ(r.connect_timeout, std::chrono::milliseconds(1000)) << r.url;
  }
  // Both GETs must carry the body of the PUT's reply as their token.
  for (size_t i : {1u, 2u}) {
    ASSERT_NE(sent[i].Header("X-aws-ec2-metadata-token"), nullptr);
    EXPECT_EQ(*sent[i].Header("X-aws-ec2-metadata-token"), "SESSION");
  }
}

TEST(InstanceMetadata, ServiceWithoutTokensIsAskedWithoutOne) {
  FakeClient http;
  // A refused token request does not end the lookup: the role requests still go out, and the
  // header must be absent, not empty.
  http.Route("PUT", kTokenUrl, Reply(403, "forbidden"));
  http.Route("GET", kRolesUrl, Reply(200, "web"));
  http.Route("GET", kRoleUrl, Reply(200, kMetadataDoc));
  Result<Credentials> c = InstanceMetadataCredentials(Context(), http, kBase);
  ASSERT_TRUE(c.ok()) << c.error().message();
  for (const auto& r : http.requests()) {
    EXPECT_EQ(r.Header("X-aws-ec2-metadata-token"), nullptr) << r.url;
  }
}

TEST(InstanceMetadata, Failures) {
  struct Row {
    const char* name;
    // Replies in the order of the steps. A row puts {} where an earlier step already decides the
    // expected error.
    CannedReply token, roles, role;
    // A lower error follows after "\ncaused by: ". A plain 404 adds no such line, while a broken
    // connection, an oversized body or an unreadable document does.
    std::string error;  // the whole error text
  };
  // The size rows go past kMaxCredentialsReply, the first two by a single byte. The oversized role
  // document is a valid one padded with spaces, which the JSON reader accepts after an object, so
  // its size alone makes it fail.
  const Row rows[] = {
      {"no service", Failure(TransportError::Kind::kTimeout), {}, {},
       "EC2RoleRequestError: no EC2 instance role found\ncaused by: connection timed out"},
      {"no role list", Reply(200, "T"), Reply(404, "nope"), {},
       "EC2RoleRequestError: no EC2 instance role found"},
      {"role list broken off", Reply(200, "T"), Failure(TransportError::Kind::kReset), {},
       "EC2RoleRequestError: no EC2 instance role found\ncaused by: connection reset by peer"},
      {"empty role list", Reply(200, "T"), Reply(200, " \r\n"), {},
       "EC2RoleRequestError: empty EC2 Role list"},
      {"role document missing", Reply(200, "T"), Reply(200, "web"), Reply(404),
       "EC2RoleRequestError: failed to get web EC2 instance role credentials"},
      {"role document with a malformed escape", Reply(200, "T"), Reply(200, "web"),
       Reply(200, R"({"AccessKeyId":"\uZZZZ","SecretAccessKey":"S"})"),
       "EC2RoleRequestError: failed to decode web EC2 instance role credentials\ncaused by: "
       "invalid JSON object"},
      {"role document without keys", Reply(200, "T"), Reply(200, "web"),
       Reply(200, R"({"Code":"Success"})"),
       "EC2RoleRequestError: failed to decode web EC2 instance role credentials\ncaused by: "
       "credentials document lacks AccessKeyId or SecretAccessKey"},
      {"session token over the cap", Reply(200, std::string(kMaxCredentialsReply + 1, 't')), {}, {},
       "EC2RoleRequestError: failed to get the metadata session token\ncaused by: reply body "
       "larger than 1048576 bytes"},
      {"role list over the cap", Reply(200, "T"), Reply(200, std::string(kMaxCredentialsReply + 1, 'r')),
       {},
       "EC2RoleRequestError: no EC2 instance role found\ncaused by: reply body larger than 1048576 "
       "bytes"},
      {"role document over the cap", Reply(200, "T"), Reply(200, "web"),
       Reply(200, kMetadataDoc + std::string(kMaxCredentialsReply, ' ')),
       "EC2RoleRequestError: failed to get web EC2 instance role credentials\ncaused by: reply "
       "body larger than 1048576 bytes"},
  };
  for (const Row& r : rows) {
    // A fresh client for each row keeps the routes of one row from answering another.
    FakeClient http;
    http.Route("PUT", kTokenUrl, r.token);
    http.Route("GET", kRolesUrl, r.roles);
    http.Route("GET", kRoleUrl, r.role);
    Result<Credentials> c = InstanceMetadataCredentials(Context(), http, kBase);
    ASSERT_FALSE(c.ok()) << r.name;
    EXPECT_EQ(c.error().message(), r.error) << r.name;
  }
}

TEST(InstanceMetadata, StandardAddressWhenNoneIsGiven) {
  FakeClient http;  // every request: 404
  EXPECT_FALSE(InstanceMetadataCredentials(Context(), http, "").ok());
  // The lookup fails here, but the request is recorded all the same, and its URL shows which base
  // an empty argument selects.
  EXPECT_EQ(http.requests().at(0).url, "http://169.254.169.254/latest/api/token");
}

}  // namespace
}  // namespace corvane::s3
