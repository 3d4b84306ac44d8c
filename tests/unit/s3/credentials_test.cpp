// Credentials go into request headers (the signature's Authorization,
// X-Amz-Security-Token), and so do the container's authorization token and
// the metadata service's session token. A line break in any of them would
// end that header and begin one of the sender's choosing: whichever source
// gives them, they are refused before any request that would carry them,
// and the error never shows the value.
#include "s3/credentials.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_http.h"
#include "s3/client_cache.h"
#include "s3/errors.h"

namespace corvane::s3 {
namespace {

using testing::FakeClient;
using testing::CannedReply;
using testing::FixedEnv;
using testing::RecordedRequest;

// Runs a table of credential sources through NewBucketClient and one S3 call, then checks the
// error and the requests that a fake HTTP client recorded. Each row is a set of environment
// variables, and one handler plays STS, the container endpoint, the metadata service and the
// store, told apart by URL. The profile and token files are written once and shared by the rows,
// while the fake client and the loop harness are new for each. A second test checks the region
// through LoadConfig alone.
constexpr char kStoreUrl[] = "http://store.test";
// What an injected header would be; it must appear in no error and no
// request.
constexpr char kInjected[] = "X-Injected: 1";

// Binary mode matters: the profiles depend on bare CR and LF bytes reaching the file unchanged on
// every platform.
std::string WriteSourceFile(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "/credentials-test-" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The token goes into the XML unescaped, so a caller that wants a line break in it must pass
// character references. A raw CR would not survive, since XML parsers turn it into LF.
std::string AssumeRoleReply(const std::string& token) {
  return "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>RAK</AccessKeyId>"
         "<SecretAccessKey>RSK</SecretAccessKey><SessionToken>" +
         token + "</SessionToken></Credentials></AssumeRoleResult></AssumeRoleResponse>";
}

TEST(CredentialsCheck, ControlCharactersFromEverySourceAreRefusedBeforeAnyRequest) {
  // JSON and XML carry the line break as escapes; files and the
  // environment as it is.
  const std::string json_doc =
      R"({"AccessKeyId":"AK","SecretAccessKey":"SK","Token":"tok\r\nX-Injected: 1"})";
  // The token itself is harmless, so the STS request can go out and the refusal has to come from
  // the reply.
  const std::string web_token = WriteSourceFile("web-token", "JWT");
  // The bad values use a bare CR because an LF would end the setting's line. "role" takes its keys
  // from the bad "base" and must stop before STS, while "goodrole" takes them from "good" and gets
  // as far as the reply. In "process" the doubled backslash leaves a JSON escape in the file,
  // which becomes a line break only when the command's output is parsed.
  const std::string profiles = WriteSourceFile(
      "config",
      "[profile cr]\naws_access_key_id = AK\naws_secret_access_key = SK\n"
      "aws_session_token = tok\rX-Injected: 1\n"
      "[profile role]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = base\n"
      "[profile base]\naws_access_key_id = AK\rX-Injected: 1\naws_secret_access_key = SK\n"
      "[profile goodrole]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = good\n"
      "[profile good]\naws_access_key_id = AK\naws_secret_access_key = SK\n"
#ifndef _WIN32
      "[profile process]\ncredential_process = printf '%s' "
      "'{\"Version\":1,\"AccessKeyId\":\"AK\\nX-Injected: 1\",\"SecretAccessKey\":\"SK\"}'\n"
#else
      "[profile process]\ncredential_process = echo "
      "{\"Version\":1,\"AccessKeyId\":\"AK\\nX-Injected: 1\",\"SecretAccessKey\":\"SK\"}\n"
#endif
  );
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    std::string error;  // the error's start
    // Requests to the credential services that may be sent (they carry
    // nothing refused); none may reach the store.
    size_t service_requests = 0;
  };
  // InvalidCredentials rows have credentials in hand that are refused; where a token or address
  // needed to ask for them is bad, the source yields none and the error is NoCredentialProviders.
  // The metadata row counts 3 requests: session token, role name, credentials.
  const Row rows[] = {
      {"environment session token CR LF",
       {{"AWS_ACCESS_KEY_ID", "AK"}, {"AWS_SECRET_ACCESS_KEY", "SK"},
        {"AWS_SESSION_TOKEN", "tok\r\nX-Injected: 1"}},
       "InvalidCredentials: SessionToken of the credentials from EnvConfigCredentials holds a "
       "control character (a line break, say); they are not used"},
      {"environment access key bare LF",
       {{"AWS_ACCESS_KEY_ID", "AK\nX-Injected: 1"}, {"AWS_SECRET_ACCESS_KEY", "SK"}},
       "InvalidCredentials: AccessKeyId of the credentials from EnvConfigCredentials"},
      {"environment secret with a tab",
       {{"AWS_ACCESS_KEY_ID", "AK"}, {"AWS_SECRET_ACCESS_KEY", "S\tK"}},
       "InvalidCredentials: SecretAccessKey of the credentials from EnvConfigCredentials"},
      {"profile session token with a bare CR",
       {{"AWS_CONFIG_FILE", profiles}, {"AWS_PROFILE", "cr"}},
       "InvalidCredentials: SessionToken of the credentials from SharedConfigCredentials: cr"},
      {"credential process output",
       {{"AWS_CONFIG_FILE", profiles}, {"AWS_PROFILE", "process"}},
       "InvalidCredentials: AccessKeyId of the credentials from ProcessProvider"},
      {"role assumed with a source profile's bad keys: STS is not asked",
       {{"AWS_CONFIG_FILE", profiles}, {"AWS_PROFILE", "role"},
        {"AWS_ENDPOINT_URL_STS", "http://sts.test"}},
       "InvalidCredentials: AccessKeyId of the credentials from SharedConfigCredentials: base"},
      {"AssumeRole reply",
       {{"AWS_CONFIG_FILE", profiles}, {"AWS_PROFILE", "goodrole"},
        {"AWS_ENDPOINT_URL_STS", "http://sts.test/bad"}},
       "InvalidCredentials: SessionToken of the credentials from AssumeRoleProvider", 1},
      {"web identity reply",
       {{"AWS_WEB_IDENTITY_TOKEN_FILE", web_token}, {"AWS_ROLE_ARN", "arn:w"},
        {"AWS_ENDPOINT_URL_STS", "http://sts.test/bad"}},
       "InvalidCredentials: SessionToken of the credentials from WebIdentityCredentials", 1},
      {"container endpoint Token",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1/bad"}},
       "InvalidCredentials: SessionToken of the credentials from CredentialsEndpointProvider", 1},
      {"container authorization token: the endpoint is not asked",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1/good"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "secret\r\nX-Injected: 1"}},
       "NoCredentialProviders"},
      {"container address", {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/good\r\nX-Injected: 1"}},
       "NoCredentialProviders"},
      {"metadata service credentials",
       {{"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://imds.test"}},
       "InvalidCredentials: SessionToken of the credentials from EC2RoleProvider", 3},
      {"metadata session token: only the token is asked for",
       {{"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://imds.bad"}}, "NoCredentialProviders", 1},
  };
  for (const Row& r : rows) {
    FakeClient http([&](const RecordedRequest& s) {
      // Must come before the general sts.test case below, whose prefix matches this URL too.
      if (s.url.starts_with("http://sts.test/bad")) {
        return CannedReply{.status = 200, .body = AssumeRoleReply("RTOK&#13;&#10;X-Injected: 1")};
      }
      // A good reply, so if the "role" row did ask STS, the call would get past it and the request
      // counts would show it.
      if (s.url.starts_with("http://sts.test")) return CannedReply{.status = 200, .body = AssumeRoleReply("RTOK")};
      if (s.url == "http://127.0.0.1/bad") return CannedReply{.status = 200, .body = json_doc};
      if (s.url.starts_with("http://imds.bad")) {
        return CannedReply{.status = 200, .body = "IMDS\r\nX-Injected: 1"};
      }
      // The session token and the role name are answered first; whatever else is asked of this
      // host falls through to the credentials document two lines down.
      if (s.url.starts_with("http://imds.test/latest/api/token")) return CannedReply{.status = 200, .body = "T"};
      if (s.url.ends_with("/security-credentials/")) return CannedReply{.status = 200, .body = "role"};
      if (s.url.starts_with("http://imds.test")) return CannedReply{.status = 200, .body = json_doc};
      return CannedReply{.status = 200,
                         .body = R"({"AccessKeyId":"AK","SecretAccessKey":"SK","Token":"T"})"};
    });
    std::map<std::string, std::string> env = r.env;
    // Keeps the AWS files in the home directory of whoever runs the test out of the result.
    env["HOME"] = "/nonexistent";
    env["AWS_REGION"] = "us-east-1";
    // Turns the metadata service off for rows that do not name its endpoint. Otherwise a row whose
    // own source yields nothing could go on to ask it, and the request count would be wrong.
    env.emplace("AWS_EC2_METADATA_DISABLED", "true");
    if (env.count("AWS_EC2_METADATA_SERVICE_ENDPOINT")) env.erase("AWS_EC2_METADATA_DISABLED");
    ClientOptions o;
    // Without retries each request is sent once, which the exact counts below rely on.
    o.retry_count = 0;
    o.endpoint = kStoreUrl;
    o.env = FixedEnv(env);
    o.http = &http;
    // The credentials are fetched on the offload, before the request.
    testing::LoopHarness h(&http);
    h.Wire(&o);
    Result<std::shared_ptr<const BucketClient>> client = NewBucketClient(Context(), o, "bucket");
    // Creating the client succeeds even with bad credentials; the refusal shows only when a call
    // needs them.
    ASSERT_TRUE(client.ok()) << r.name << ": " << client.error().message();
    S3Request req;
    req.key = "k";
    Error err = testing::RunCall(h, **client, req);
    ASSERT_FALSE(err.ok()) << r.name;
    // Only the start is compared, so a row may leave out the rest: "NoCredentialProviders" checks
    // the first 21 characters.
    EXPECT_EQ(err.message().substr(0, r.error.size()), r.error) << r.name << ": " << err.message();
    // Each bad value except the secret with a tab contains this word, so finding it would mean the
    // error repeats the value.
    EXPECT_EQ(err.message().find("Injected"), std::string::npos) << r.name;
    size_t to_store = 0;
    for (const RecordedRequest& s : http.requests()) {
      if (s.url.starts_with(kStoreUrl)) ++to_store;
      // Inside this loop h is a header and hides the harness of the same name.
      for (const auto& h : s.headers) {
        EXPECT_EQ(h.value.find('\n'), std::string::npos) << r.name << ": " << h.name;
        EXPECT_EQ(h.value.find('\r'), std::string::npos) << r.name << ": " << h.name;
      }
    }
    EXPECT_EQ(to_store, 0u) << r.name;
    // The count is exact in both directions: too many means something was sent after the refusal
    // point, too few means the source under test was never asked and the row failed for another
    // reason.
    EXPECT_EQ(http.requests().size(), r.service_requests) << r.name;
  }
}

TEST(CredentialsCheck, ARegionWithAControlCharacterIsRefused) {
  // The region is part of every signature's Authorization header.
  for (const char* region : {"us-east-1\r\nX-Injected: 1", "eu-west-1\n"}) {
    // The second region ends in a single LF, so a trailing break is refused and not trimmed away.
    // The whole message is compared, which also shows that the region's value is not in it.
    Result<Config> cfg = LoadConfig(FixedEnv({{"HOME", "/nonexistent"}, {"AWS_REGION", region}}));
    ASSERT_FALSE(cfg.ok());
    EXPECT_EQ(cfg.error().message(),
              "failed to load shared config, the region holds a control character (a line "
              "break, say)");
  }
}

}  // namespace
}  // namespace corvane::s3
