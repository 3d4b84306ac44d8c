// The remote credential sources, answered by a fake HTTP layer.
#include "s3/credential_chain.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_http.h"

namespace corvane::s3 {
namespace {

using testing::FakeClient;
using testing::CannedReply;
using testing::FixedEnv;
using testing::RecordedRequest;

// The role document that the fakes in this file return for both the container endpoint and the
// metadata service, which share this format.
const char* kChainDoc =
    R"({"AccessKeyId":"RAK","SecretAccessKey":"RSK","Token":"RTOK","Expiration":"2099-01-01T00:00:00Z"})";

// Loads the configuration and runs the chain once on the same variables, as a client would for its
// first request.
Result<Credentials> Resolve(FakeClient* http, std::map<std::string, std::string> env) {
  // Overwrites any HOME in the map, so the shared files of whoever runs the tests are not read and
  // cannot supply keys.
  env["HOME"] = "/nonexistent";
  Result<Config> cfg = LoadConfig(FixedEnv(env));
  EXPECT_TRUE(cfg.ok());
  return MakeCredentialChain({*cfg, FixedEnv(env), http, "us-east-1"})(Context());
}

TEST(CredentialChain, ContainerEndpoint) {
  FakeClient http([](const RecordedRequest& s) {
    const std::string* auth = s.Header("Authorization");
    // The token is compared whole: it is sent as given, with no "Bearer " put in front.
    if (!auth || *auth != "secret-token") return CannedReply{.status = 401};
    return CannedReply{.status = 200, .reason = "OK", .body = kChainDoc};
  });
  auto c = Resolve(&http, {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/creds"},
                           {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "secret-token"}});
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->session_token, "RTOK");
  EXPECT_TRUE(c->expires.has_value());
  EXPECT_EQ(http.requests()[0].url, "http://169.254.170.2/v2/creds");

  // A full URI must name a loopback host.
  auto far = Resolve(&http, {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://example.com/creds"}});
  // The refused host shows up as the chain's own code, since a source that fails counts as one
  // that has nothing to offer.
  EXPECT_EQ(far.error().code(), "NoCredentialProviders");
}

TEST(CredentialChain, InstanceMetadataWithSessionToken) {
  FakeClient http([](const RecordedRequest& s) {
    // The metadata service takes three steps: a PUT for a session token, a GET for the role name,
    // and a GET for that role's document. The 401 below makes both GETs fail unless they carry the
    // token.
    if (s.method == "PUT") return CannedReply{.status = 200, .reason = "OK", .body = "IMDSTOKEN"};
    const std::string* t = s.Header("X-aws-ec2-metadata-token");
    if (!t || *t != "IMDSTOKEN") return CannedReply{.status = 401};
    // The newline after the role name has to be removed, or the last URL would not end in "/role"
    // as checked below.
    if (s.url.ends_with("/security-credentials/")) return CannedReply{.status = 200, .reason = "OK", .body = "role\n"};
    return CannedReply{.status = 200, .reason = "OK", .body = kChainDoc};
  });
  auto c = Resolve(&http, {{"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:1"}});
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->access_key_id, "RAK");
  EXPECT_EQ(http.requests().back().url,
            "http://127.0.0.1:1/latest/meta-data/iam/security-credentials/role");

  FakeClient none([](const RecordedRequest&) { return CannedReply{}; });
  auto off = Resolve(&none, {{"AWS_EC2_METADATA_DISABLED", "true"}});
  EXPECT_EQ(off.error().code(), "NoCredentialProviders");
  // Turned off means that not even the token PUT is sent.
  EXPECT_TRUE(none.requests().empty());
}

TEST(CredentialChain, WebIdentityThroughSts) {
  std::string token_file = ::testing::TempDir() + "/web-token";
  std::ofstream(token_file) << "JWT\n";
  FakeClient http([](const RecordedRequest& s) {
    // The handler reads the form body and answers 400 unless it holds both the action and the
    // token from the file, so a success shows that the file was read and sent.
    if (s.body.find("Action=AssumeRoleWithWebIdentity") == std::string::npos ||
        s.body.find("WebIdentityToken=JWT") == std::string::npos) {
      return CannedReply{.status = 400, .body = "<ErrorResponse><Error><Code>Bad</Code></Error></ErrorResponse>"};
    }
    return CannedReply{.status = 200, .reason = "OK", .body = "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult>"
                     "<Credentials><AccessKeyId>WAK</AccessKeyId><SecretAccessKey>WSK"
                     "</SecretAccessKey><SessionToken>WTOK</SessionToken><Expiration>"
                     "2099-01-01T00:00:00Z</Expiration></Credentials>"
                     "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>"};
  });
  auto c = Resolve(&http, {{"AWS_WEB_IDENTITY_TOKEN_FILE", token_file},
                           {"AWS_ROLE_ARN", "arn:aws:iam::1:role/r"},
                           {"AWS_ENDPOINT_URL_STS", "http://127.0.0.1:2"}});
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->access_key_id, "WAK");
  // The override replaces the public STS host, and the empty path becomes "/".
  EXPECT_EQ(http.requests()[0].url, "http://127.0.0.1:2/");
}

TEST(CredentialChain, SingleSignOnNamesTheProfile) {
  std::string config = ::testing::TempDir() + "/sso-config";
  // This profile has a sign-on address but no keys. The error has to name the profile, so that the
  // user knows which entry to look at.
  std::ofstream(config) << "[profile work]\nsso_start_url = https://x\n";
  FakeClient http([](const RecordedRequest&) { return CannedReply{}; });
  auto c = Resolve(&http, {{"AWS_CONFIG_FILE", config}, {"AWS_PROFILE", "work"}});
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().message().find("profile \"work\""), std::string::npos);
}

TEST(CredentialChain, FirstConfiguredSourceAnswers) {
  std::string token_file = ::testing::TempDir() + "/order-web-token";
  std::ofstream(token_file) << "JWT";
  std::string config = ::testing::TempDir() + "/order-config";
  // "keys" can supply credentials by itself, while "bare" exists but has none. The rows below need
  // both to tell a usable profile from one that is passed over.
  std::ofstream(config) << "[profile keys]\naws_access_key_id = PAK\naws_secret_access_key = PSK\n"
                           "[profile bare]\nregion = eu-west-1\n";
  const std::map<std::string, std::string> web = {{"AWS_WEB_IDENTITY_TOKEN_FILE", token_file},
                                                   {"AWS_ROLE_ARN", "arn:w"},
                                                   {"AWS_ENDPOINT_URL_STS", "http://sts.test"}};
  const std::map<std::string, std::string> profile = {{"AWS_CONFIG_FILE", config},
                                                      {"AWS_PROFILE", "keys"}};
  const std::map<std::string, std::string> container = {
      {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1/creds"}};
  // Merges the sources for a row. On a repeated name the first part wins, but the parts combined
  // here have no names in common.
  auto with = [](std::initializer_list<std::map<std::string, std::string>> parts) {
    std::map<std::string, std::string> env;
    for (const auto& p : parts) env.insert(p.begin(), p.end());
    return env;
  };
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    std::string source;  // "" when the chain fails
    // Read just for rows with an empty source.
    std::string code;
  };
  // From row to row the leading source is taken away or left incomplete, so the next in line has
  // to answer: environment, web identity, profile, container endpoint, metadata service. Source
  // names tell them apart, and the one for a profile also carries the profile's name. A token file
  // without a role ARN does not count as web identity.
  const Row rows[] = {
      {"environment first",
       with({{{"AWS_ACCESS_KEY_ID", "EAK"}, {"AWS_SECRET_ACCESS_KEY", "ESK"}}, web, profile,
             container}),
       "EnvConfigCredentials"},
      {"then web identity", with({web, profile, container}), "WebIdentityCredentials"},
      {"web identity needs a role", with({{{"AWS_WEB_IDENTITY_TOKEN_FILE", token_file}}, profile}),
       "SharedConfigCredentials: keys"},
      {"then the profile", with({profile, container}), "SharedConfigCredentials: keys"},
      {"a profile without credentials is passed over",
       with({{{"AWS_CONFIG_FILE", config}, {"AWS_PROFILE", "bare"}}, container}),
       "CredentialsEndpointProvider"},
      {"then the container endpoint", container, "CredentialsEndpointProvider"},
      {"then the metadata service", {{"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://imds.test"}},
       "EC2RoleProvider"},
      {"a failing remote source is no provider",
       {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/missing"}}, "", "NoCredentialProviders"},
  };
  for (const Row& r : rows) {
    FakeClient http([](const RecordedRequest& s) {
      // One handler serves all the rows and tells the sources apart by URL. The keys it returns do
      // not matter here, as the rows check just the source.
      if (s.url == "http://sts.test/") {
        // A bare root element is enough, so the reader looks for Credentials without needing the
        // full STS response around it. The Expiration is left out as well.
        return CannedReply{.status = 200, .body = "<R><Credentials><AccessKeyId>W</AccessKeyId>"
                                                  "<SecretAccessKey>W</SecretAccessKey>"
                                                  "</Credentials></R>"};
      }
      // The container source is configured but fails, and the chain reports that no provider was
      // found instead of passing the 404 on.
      if (s.url.ends_with("/missing")) return CannedReply{.status = 404};
      if (s.url.ends_with("/security-credentials/")) return CannedReply{.status = 200, .body = "role"};
      // Serves the container endpoint and the role document. The metadata token PUT gets this text
      // as well, which works because a token is sent back without being interpreted.
      return CannedReply{.status = 200, .body = kChainDoc};
    });
    auto c = Resolve(&http, r.env);
    if (r.source.empty()) {
      ASSERT_FALSE(c.ok()) << r.name;
      EXPECT_EQ(c.error().code(), r.code) << r.name;
      continue;
    }
    ASSERT_TRUE(c.ok()) << r.name << ": " << c.error().message();
    EXPECT_EQ(c->source, r.source) << r.name;
  }
}

TEST(CredentialChain, CancelledRunIsNotMissingCredentials) {
  FakeClient http([](const RecordedRequest&) { return CannedReply{.status = 200, .body = kChainDoc}; });
  Context ctx = Context().WithCancel();
  // Cancelled before the chain starts, so the outcome does not depend on timing.
  ctx.Cancel();
  // The metadata service is the one source set up here, and the fake would answer it with good
  // credentials. The failure can therefore come from nothing but the cancelled context.
  std::map<std::string, std::string> env = {{"HOME", "/nonexistent"},
                                            {"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://imds.test"}};
  Result<Config> cfg = LoadConfig(FixedEnv(env));
  ASSERT_TRUE(cfg.ok());
  // Resolve is not used because it passes a context of its own, which would not be cancelled.
  auto c = MakeCredentialChain({*cfg, FixedEnv(env), &http, "us-east-1"})(ctx);
  ASSERT_FALSE(c.ok());
  // The chain otherwise turns a failing source into NoCredentialProviders. Cancellation has to be
  // kept apart from that, or a stopped run would look like a setup without credentials.
  EXPECT_EQ(c.error().code(), "RequestCanceled");
}

}  // namespace
}  // namespace corvane::s3
