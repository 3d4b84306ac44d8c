// STS calls: AssumeRole (signed with the base credentials) and
// AssumeRoleWithWebIdentity (unsigned), their endpoints and their replies.
#include "s3/sts_credentials.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_http.h"
#include "s3/errors.h"

namespace corvane::s3 {
namespace {

using net::TransportError;
using net::testing::Failure;
using net::testing::Reply;
using testing::CannedReply;
using testing::FakeClient;
using testing::RecordedRequest;

// Builds the success document for either STS action. The action name goes into the outer two
// elements, so "AssumeRole" gives AssumeRoleResponse around AssumeRoleResult around Credentials.
// The expiry lies far ahead but still within what the clock can hold, so a caller can expect a
// parsed time and not a missing one.
std::string CredentialsReply(const char* action) {
  return std::string("<") + action + "Response><" + action + "Result><Credentials>"
         "<AccessKeyId>SAK</AccessKeyId><SecretAccessKey>SSK</SecretAccessKey>"
         "<SessionToken>STOK</SessionToken><Expiration>2099-01-01T00:00:00Z</Expiration>"
         "</Credentials></" + action + "Result></" + action + "Response>";
}

const Credentials kSourceCreds{"BAK", "BSK", "", "EnvConfigCredentials", std::nullopt};

TEST(AssumeRole, SignedFormPostAndTheKeysOfTheReply) {
  FakeClient http([](const RecordedRequest&) { return Reply(200, CredentialsReply("AssumeRole")); });
  StsOptions sts{"http://sts.test:81", "eu-west-1", false, "/etc/ca.pem"};
  Result<Credentials> c = AssumeRoleCredentials(
      Context(), http, sts, kSourceCreds, {"arn:aws:iam::1:role/r", "sess", "ext id", "900"});
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->access_key_id, "SAK");
  EXPECT_EQ(c->secret_access_key, "SSK");
  EXPECT_EQ(c->session_token, "STOK");
  EXPECT_EQ(c->source, "AssumeRoleProvider");
  EXPECT_TRUE(c->expires.has_value());

  RecordedRequest r = http.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "http://sts.test:81/");
  EXPECT_EQ(r.ca_file, "/etc/ca.pem");
  EXPECT_EQ(r.body,
            "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A1%3Arole%2Fr"
            "&RoleSessionName=sess&ExternalId=ext%20id&DurationSeconds=900");
  ASSERT_NE(r.Header("Content-Type"), nullptr);
  EXPECT_EQ(*r.Header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  const std::string* auth = r.Header("Authorization");
  ASSERT_NE(auth, nullptr);
  // The global endpoint's signing region, whatever the bucket's region.
  EXPECT_NE(auth->find("Credential=BAK/"), std::string::npos) << *auth;
  EXPECT_NE(auth->find("/us-east-1/sts/aws4_request"), std::string::npos) << *auth;
}

TEST(AssumeRole, EndpointAndSigningRegion) {
  struct Row {
    const char* region;
    bool regional;
    const char* url;
    const char* scope;
  };
  const Row rows[] = {
      {"eu-west-1", false, "https://sts.amazonaws.com/", "/us-east-1/sts/"},
      {"eu-west-1", true, "https://sts.eu-west-1.amazonaws.com/", "/eu-west-1/sts/"},
      {"", true, "https://sts.amazonaws.com/", "/us-east-1/sts/"},
      {"cn-north-1", false, "https://sts.cn-north-1.amazonaws.com.cn/", "/cn-north-1/sts/"},
      {"us-gov-west-1", false, "https://sts.us-gov-west-1.amazonaws.com/", "/us-gov-west-1/sts/"},
  };
  for (const Row& row : rows) {
    FakeClient http([](const RecordedRequest&) { return Reply(200, CredentialsReply("AssumeRole")); });
    StsOptions sts{"", row.region, row.regional, ""};
    ASSERT_TRUE(AssumeRoleCredentials(Context(), http, sts, kSourceCreds, {"arn:r"}).ok()) << row.region;
    RecordedRequest r = http.requests().at(0);
    EXPECT_EQ(r.url, row.url) << row.region;
    EXPECT_NE(r.Header("Authorization")->find(row.scope), std::string::npos) << row.region;
    // No session name given: one is made up.
    EXPECT_NE(r.body.find("&RoleSessionName=corvane-"), std::string::npos) << r.body;
  }
}

TEST(AssumeRole, FailedCalls) {
  struct Row {
    const char* name;
    CannedReply reply;
    std::string code;
    int status;
    std::string message;
  };
  const Row rows[] = {
      {"error reply",
       Reply(403, "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code>"
                  "<Message>not allowed</Message></Error><RequestId>RID</RequestId>"
                  "</ErrorResponse>"),
       "AccessDenied", 403,
       "AccessDenied: not allowed\n\tstatus code: 403, request id: RID, host id: "},
      {"error reply without a document", Reply(503, "busy"), "503", 503,
       "503: \n\tstatus code: 503, request id: , host id: "},
      {"reply without keys", Reply(200, "<AssumeRoleResponse/>"), "SerializationError", 200,
       "SerializationError: failed to decode STS reply\n\tstatus code: 200, request id: , host id: "},
      {"reply that is no XML", Reply(200, "{}"), "SerializationError", 200,
       "SerializationError: failed to decode STS reply\n\tstatus code: 200, request id: , host id: "},
      {"no connection", Failure(TransportError::Kind::kRefused), "RequestError", 0,
       "RequestError: send request failed\ncaused by: connection refused"},
      {"reply over the cap",
       Reply(200, CredentialsReply("AssumeRole") + std::string(kMaxCredentialsReply, ' ')),
       "SerializationError", 200,
       "SerializationError: failed to read STS reply\n\tstatus code: 200, request id: , host id: "
       "\ncaused by: reply body larger than 1048576 bytes"},
  };
  for (const Row& row : rows) {
    FakeClient http([&](const RecordedRequest&) { return row.reply; });
    Result<Credentials> c =
        AssumeRoleCredentials(Context(), http, {"http://sts.test"}, kSourceCreds, {"arn:r"});
    ASSERT_FALSE(c.ok()) << row.name;
    EXPECT_EQ(ErrorCode(c.error()), row.code) << row.name;
    EXPECT_EQ(StatusCode(c.error()), row.status) << row.name;
    EXPECT_EQ(c.error().message(), row.message) << row.name;
  }
}

TEST(AssumeRole, CancelledCall) {
  FakeClient http([](const RecordedRequest&) { return Reply(200, CredentialsReply("AssumeRole")); });
  Context ctx = Context().WithCancel();
  ctx.Cancel();
  Result<Credentials> c = AssumeRoleCredentials(ctx, http, {"http://sts.test"}, kSourceCreds, {"arn:r"});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(ErrorCode(c.error()), "RequestCanceled");
}

TEST(WebIdentity, UnsignedCallWithTheTokenFromTheFile) {
  const std::string file = ::testing::TempDir() + "/sts-web-token";
  // The line ending after the token must not be sent. The body check at the end would see it,
  // since it expects the token to be the last thing in the form.
  std::ofstream(file) << "JWT.TOKEN\r\n";
  FakeClient http([](const RecordedRequest&) {
    return Reply(200, CredentialsReply("AssumeRoleWithWebIdentity"));
  });
  // The empty last argument is the session name, so a name starting with "corvane-" is made up, as
  // for AssumeRole.
  Result<Credentials> c = WebIdentityCredentials(Context(), http, {"http://sts.test/base/"}, file,
                                                 "arn:aws:iam::1:role/w", "");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->source, "WebIdentityCredentials");
  RecordedRequest r = http.requests().at(0);
  EXPECT_EQ(r.url, "http://sts.test/base");
  EXPECT_EQ(r.Header("Authorization"), nullptr);
  // Searching backwards from position 0 makes this a prefix test. The generated part of the
  // session name that follows differs between calls and is left unchecked.
  EXPECT_EQ(r.body.rfind("Action=AssumeRoleWithWebIdentity&Version=2011-06-15&"
                         "RoleArn=arn%3Aaws%3Aiam%3A%3A1%3Arole%2Fw&RoleSessionName=corvane-",
                         0),
            0u)
      << r.body;
  EXPECT_TRUE(r.body.ends_with("&WebIdentityToken=JWT.TOKEN")) << r.body;
}

TEST(WebIdentity, TokenFilesAsWindowsEditorsSaveThem) {
  const std::pair<const char*, std::string> forms[] = {
      {"utf-8 with its mark", "\xEF\xBB\xBFJWT.TOKEN\r\n"},
      {"utf-16le", std::string("\xFF\xFEJ\0W\0T\0.\0T\0O\0K\0E\0N\0\r\0\n\0", 24)},
  };
  for (const auto& [name, bytes] : forms) {
    const std::string file = ::testing::TempDir() + "/sts-web-token-form";
    std::ofstream(file, std::ios::binary) << bytes;
    FakeClient http([](const RecordedRequest&) {
      return Reply(200, CredentialsReply("AssumeRoleWithWebIdentity"));
    });
    Result<Credentials> c =
        WebIdentityCredentials(Context(), http, {"http://sts.test"}, file, "arn:r", "s");
    ASSERT_TRUE(c.ok()) << name << ": " << c.error().message();
    EXPECT_TRUE(http.requests().at(0).body.ends_with("&WebIdentityToken=JWT.TOKEN")) << name;
  }
}

// Two ways the token can fail. A file that cannot be opened ends the call before any request,
// which the count of 0 proves. The second call does reach the client, and its refusal is wrapped
// as the cause of a WebIdentityErr.
TEST(WebIdentity, Failures) {
  FakeClient http([](const RecordedRequest&) {
    return Reply(400, "<ErrorResponse><Error><Code>InvalidIdentityToken</Code>"
                      "<Message>expired</Message></Error></ErrorResponse>");
  });
  Result<Credentials> c = WebIdentityCredentials(Context(), http, {"http://sts.test"},
                                                 "/nonexistent/token", "arn:r", "s");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(),
            "WebIdentityErr: failed fetching WebIdentity token: \ncaused by: open "
            "/nonexistent/token: no such file or unreadable");
  EXPECT_EQ(http.request_count(), 0u);

  // A directory opens but cannot be read: an empty token goes to STS.
  c = WebIdentityCredentials(Context(), http, {"http://sts.test"}, ::testing::TempDir(), "arn:r",
                             "s");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(),
            "WebIdentityErr: failed to retrieve credentials\ncaused by: InvalidIdentityToken: "
            "expired\n\tstatus code: 400, request id: , host id: ");
  // The first call sent nothing, so request 0 belongs to the second call. Its form ends right
  // after the equals sign.
  EXPECT_TRUE(http.requests().at(0).body.ends_with("&WebIdentityToken=")) << http.requests()[0].body;
}

}  // namespace
}  // namespace corvane::s3
