// Credentials from a shared-configuration profile: its own keys, a
// credential_process, and roles assumed through source profiles or
// credential sources.
#include "s3/profile_credentials.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "fake_http.h"
#include "s3/credential_process.h"
#include "s3/errors.h"

namespace corvane::s3 {
namespace {

using net::testing::Reply;
using testing::FakeClient;
using testing::FixedEnv;
using testing::RecordedRequest;

// Each test writes a shared-configuration text to a temporary file, loads it through Sources, and
// asks ProfileCredentials for one profile's keys; ProcessCredentials is also called directly with
// shell commands. HTTP goes to a FakeClient, which stands in for STS and the instance metadata
// service and records what was sent. The results are judged by key id, source name or exact error
// text. Where a role is assumed, the recorded Authorization header shows whose keys signed the
// call, while the keys returned are the RAK set of the reply below.
const char* kStsReply =
    "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>RAK</AccessKeyId>"
    "<SecretAccessKey>RSK</SecretAccessKey><SessionToken>RTOK</SessionToken>"
    "</Credentials></AssumeRoleResult></AssumeRoleResponse>";

// The sources for a config file holding `config`, with `env` added.
ProfileSources Sources(const std::string& config, const FakeClient* http,
                       std::map<std::string, std::string> env = {}) {
  // A new file for each call, so a test that builds two sources does not overwrite the first one's
  // configuration.
  static int n = 0;
  const std::string path = ::testing::TempDir() + "/profile-config-" + std::to_string(++n);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before LoadConfig reads it.
  std::ofstream(path) << config;
  // Set after the caller's entries, so these paths win over them. The nonexistent ones keep the
  // real credentials file and home directory of whoever runs the tests out of the result.
  env["AWS_CONFIG_FILE"] = path;
  env["AWS_SHARED_CREDENTIALS_FILE"] = "/nonexistent";
  env["HOME"] = "/nonexistent";
  Result<Config> cfg = LoadConfig(FixedEnv(env));
  EXPECT_TRUE(cfg.ok()) << cfg.error().message();
  ProfileSources src;
  src.config = *cfg;
  // Only the pointer is stored, so the tests declare their FakeClient before the sources and keep
  // it alive as long.
  src.http = http;
  src.sts.endpoint_url = "http://sts.test";
  src.metadata_endpoint = "http://imds.test";
  return src;
}

TEST(ProfileCredentials, OwnKeysAndConfiguredProfiles) {
  FakeClient http;
  ProfileSources src = Sources(
      "[profile keys]\naws_access_key_id = PAK\naws_secret_access_key = PSK\n"
      "aws_session_token = PTOK\n"
      "[profile half]\naws_access_key_id = PAK\n"
      "[profile region-only]\nregion = eu-west-1\n",
      &http);
  // The three profiles differ in how much they hold: a full key pair with a token, a key id
  // without its secret, and no keys at all.
  Result<Credentials> c = ProfileCredentials(Context(), src, "keys");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->access_key_id, "PAK");
  EXPECT_EQ(c->session_token, "PTOK");
  EXPECT_EQ(c->source, "SharedConfigCredentials: keys");

  // FindProfile's result is dereferenced unchecked, so the names used here have to exist in the
  // configuration above.
  EXPECT_TRUE(ProfileConfigured(*FindProfile(src.config, "keys")));
  EXPECT_FALSE(ProfileConfigured(*FindProfile(src.config, "half")));
  EXPECT_FALSE(ProfileConfigured(*FindProfile(src.config, "region-only")));
  // Keys written in the profile are used as they are; neither STS nor the metadata service is
  // asked.
  EXPECT_EQ(http.request_count(), 0u);
}

TEST(ProfileCredentials, CredentialProcess) {
  FakeClient http;
#ifndef _WIN32
  // The JSON is an argument to printf, not its format, and the single quotes keep its double
  // quotes from the shell.
  ProfileSources src = Sources(
      "[profile proc]\ncredential_process = printf '%s' "
      "'{\"Version\":1,\"AccessKeyId\":\"XAK\",\"SecretAccessKey\":\"XSK\",\"SessionToken\":\"XT\"}'\n",
      &http);
#else
  // The same through cmd.exe.
  ProfileSources src = Sources(
      "[profile proc]\ncredential_process = echo "
      "{\"Version\":1,\"AccessKeyId\":\"XAK\",\"SecretAccessKey\":\"XSK\",\"SessionToken\":\"XT\"}\n",
      &http);
#endif
  EXPECT_TRUE(ProfileConfigured(*FindProfile(src.config, "proc")));
  Result<Credentials> c = ProfileCredentials(Context(), src, "proc");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->access_key_id, "XAK");
  EXPECT_EQ(c->session_token, "XT");
  // The source names the provider alone, unlike a profile's own keys, whose source also carries
  // the profile name.
  EXPECT_EQ(c->source, "ProcessProvider");
}

TEST(ProcessCredentials, Failures) {
  struct Row {
    const char* command;
    const char* error;
  };
#ifndef _WIN32
  // Each row fails at another point: the exit status, a bad escape in the JSON, a missing secret,
  // no output at all, and too much output. 1048577 bytes is one more than the limit of 1048576.
  // The cmd.exe loop further down counts with step 0 and so never ends by itself: there the size
  // limit has to stop it.
  const Row rows[] = {
      {"exit 3",
       "ProcessProviderExecutionError: error in credential_process: the command exited with a "
       "failure"},
      {"printf '%s' '{\"AccessKeyId\":\"\\uZZZZ\",\"SecretAccessKey\":\"S\"}'",
       "ProcessProviderParseError: parse failed of process output: invalid JSON object"},
      {"printf '%s' '{\"AccessKeyId\":\"A\"}'",
       "ProcessProviderParseError: parse failed of process output: credentials document lacks "
       "AccessKeyId or SecretAccessKey"},
      {"true", "ProcessProviderParseError: parse failed of process output: invalid JSON object"},
      {"head -c 1048577 /dev/zero",
       "ProcessProviderExecutionError: error in credential_process: the command printed more "
       "than 1048576 bytes"},
  };
#else
  // The same commands in cmd.exe's language.
  const Row rows[] = {
      {"exit /b 3",
       "ProcessProviderExecutionError: error in credential_process: the command exited with a "
       "failure"},
      {"echo {\"AccessKeyId\":\"\\uZZZZ\",\"SecretAccessKey\":\"S\"}",
       "ProcessProviderParseError: parse failed of process output: invalid JSON object"},
      {"echo {\"AccessKeyId\":\"A\"}",
       "ProcessProviderParseError: parse failed of process output: credentials document lacks "
       "AccessKeyId or SecretAccessKey"},
      {"rem", "ProcessProviderParseError: parse failed of process output: invalid JSON object"},
      {"for /l %i in (0,0,1) do @echo 0123456789012345678901234567890123456789",
       "ProcessProviderExecutionError: error in credential_process: the command printed more "
       "than 1048576 bytes"},
  };
#endif
  for (const Row& r : rows) {
    Result<Credentials> c = ProcessCredentials(Context(), r.command);
    ASSERT_FALSE(c.ok()) << r.command;
    EXPECT_EQ(c.error().message(), r.error) << r.command;
  }
}

TEST(ProcessCredentials, WatchedByTheRunAndItsTimeLimit) {
  // A command that waits for input nobody gives, or simply never ends.
#ifndef _WIN32
  const std::string never = "sleep 30";
  // The marker file is the evidence: it exists only if the command was really run.
  const std::string ran = ::testing::TempDir() + "/process-ran";
  const std::string marks = "touch '" + ran + "'";
#else
  const std::string never = "ping -n 30 127.0.0.1 >nul";
  const std::string ran = ::testing::TempDir() + "\\process-ran";
  const std::string marks = "echo x> \"" + ran + "\"";
#endif
  // The limit of 1 second is far below the roughly 30 seconds the command takes, so an early
  // return can only come from the limit.
  Result<Credentials> late = ProcessCredentials(Context(), never, std::chrono::seconds(1));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(),
            "ProcessProviderExecutionError: error in credential_process: the command did not "
            "end within 1 second");

  // A cancelled run starts no command and says it was cancelled, not that
  // the command failed.
  Context ctx = Context().WithCancel();
  ctx.Cancel();
  // Clears a marker left by an earlier run, which would otherwise look like a command started by
  // this one. The result is ignored because the file is normally absent.
  std::remove(ran.c_str());
  Result<Credentials> cancelled = ProcessCredentials(ctx, marks);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().code(), "RequestCanceled");
  EXPECT_FALSE(std::ifstream(ran).good());
}

TEST(ProfileCredentials, RoleAssumedWithTheSourceProfilesKeys) {
  // Every request gets the same STS reply, so the returned keys cannot tell the two profiles
  // apart; the signatures below do.
  FakeClient http([](const RecordedRequest&) { return Reply(200, kStsReply); });
  ProfileSources src = Sources(
      "[profile role]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = base\n"
      "role_session_name = me\n"
      "[profile base]\naws_access_key_id = BAK\naws_secret_access_key = BSK\n"
      "[profile self]\nrole_arn = arn:self\nsource_profile = self\n"
      "aws_access_key_id = SAK\naws_secret_access_key = SSK\n",
      &http);
  Result<Credentials> c = ProfileCredentials(Context(), src, "role");
  ASSERT_TRUE(c.ok()) << c.error().message();
  // RAK appears only in the STS reply, so the base profile's own BAK was not simply handed
  // through.
  EXPECT_EQ(c->access_key_id, "RAK");
  EXPECT_EQ(c->source, "AssumeRoleProvider");
  RecordedRequest r = http.requests().at(0);
  // A signature's Credential field starts with the signer's key id. The slash ends the id, so a
  // longer one starting with BAK would not match.
  EXPECT_NE(r.Header("Authorization")->find("Credential=BAK/"), std::string::npos);
  EXPECT_NE(r.body.find("&RoleSessionName=me"), std::string::npos) << r.body;

  // A profile that is its own source signs with its own keys.
  ASSERT_TRUE(ProfileCredentials(Context(), src, "self").ok());
  // Index 1 relies on the first call having sent exactly one request. The profile has both a role
  // and keys, and naming itself as source is not taken for a loop.
  EXPECT_NE(http.requests().at(1).Header("Authorization")->find("Credential=SAK/"),
            std::string::npos);
}

TEST(ProfileCredentials, RoleFromCredentialSources) {
  FakeClient http;
  http.Route("POST", "http://sts.test/", Reply(200, kStsReply));
  http.Route("PUT", "http://imds.test/latest/api/token", Reply(200, "T"));
  // The body "web" is the role name, which becomes the last part of the next request's path.
  http.Route("GET", "http://imds.test/latest/meta-data/iam/security-credentials/", Reply(200, "web"));
  http.Route("GET", "http://imds.test/latest/meta-data/iam/security-credentials/web",
             Reply(200, R"({"AccessKeyId":"IAK","SecretAccessKey":"ISK","Token":"IT"})"));
  const std::string config =
      "[profile env]\nrole_arn = arn:r\ncredential_source = Environment\n"
      "[profile ec2]\nrole_arn = arn:r\ncredential_source = Ec2InstanceMetadata\n";
  ProfileSources with_keys = Sources(
      config, &http, {{"AWS_ACCESS_KEY_ID", "EAK"}, {"AWS_SECRET_ACCESS_KEY", "ESK"}});
  ASSERT_TRUE(ProfileCredentials(Context(), with_keys, "env").ok());
  // The last request is the STS call, signed with the keys given in the environment.
  EXPECT_NE(http.requests().back().Header("Authorization")->find("Credential=EAK/"),
            std::string::npos);

  // The same profiles with no keys in the environment: "env" now has to fail, and does not fall
  // back to the metadata service that would answer.
  ProfileSources without_keys = Sources(config, &http);
  Result<Credentials> c = ProfileCredentials(Context(), without_keys, "env");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(),
            "EnvAccessKeyNotFound: failed to find credentials in the environment.");

  // The client is shared with the calls above, so only the growth from here on is counted.
  const size_t before = http.request_count();
  c = ProfileCredentials(Context(), without_keys, "ec2");
  ASSERT_TRUE(c.ok()) << c.error().message();
  auto sent = http.requests();
  // An ASSERT, because the checks after it read the last request and mean nothing if the sequence
  // differs.
  ASSERT_EQ(sent.size(), before + 4);  // token, role, document, then STS
  EXPECT_EQ(sent.back().url, "http://sts.test/");
  EXPECT_NE(sent.back().Header("Authorization")->find("Credential=IAK/"), std::string::npos);
}

TEST(ProfileCredentials, Refusals) {
  struct Row {
    const char* profile;
    const char* error;
  };
  // "missing" has no section, while "empty" has one without credentials. loop-a leads to loop-b
  // and back to loop-a, which is a loop; self-no-keys names itself directly and is refused for
  // lacking keys instead. The mfa profile has a usable source, so its mfa_serial is what stops it.
  const Row rows[] = {
      {"missing", "SharedConfigProfileNotExistsError: failed to get profile, missing"},
      {"empty", "SharedCredsLoad: failed to get profile, empty"},
      {"loop-a", "SharedConfigAssumeRoleError: source profile chain loops back to profile loop-a"},
      {"no-source",
       "SharedConfigAssumeRoleError: failed to load assume role for arn:n, source profile gone "
       "not found"},
      {"self-no-keys",
       "SharedConfigAssumeRoleError: failed to load assume role for arn:s, source profile "
       "self-no-keys has no credentials"},
      {"unknown-source",
       "SharedConfigAssumeRoleError: failed to load assume role for arn:u, source profile has no "
       "shared credentials"},
      {"mfa",
       "AssumeRoleTokenProviderNotSetError: assume role with MFA enabled, but "
       "AssumeRoleTokenProvider session option not set."},
      {"sso",
       "SharedConfigErr: profile \"sso\" uses single sign-on, which this program does not "
       "support; give the keys in the environment or in the profile"},
  };
  FakeClient http;
  ProfileSources src = Sources(
      "[profile empty]\nregion = eu-west-1\n"
      "[profile loop-a]\nrole_arn = arn:a\nsource_profile = loop-b\n"
      "[profile loop-b]\nrole_arn = arn:b\nsource_profile = loop-a\n"
      "[profile no-source]\nrole_arn = arn:n\nsource_profile = gone\n"
      "[profile self-no-keys]\nrole_arn = arn:s\nsource_profile = self-no-keys\n"
      "[profile unknown-source]\nrole_arn = arn:u\ncredential_source = Somewhere\n"
      "[profile mfa]\nrole_arn = arn:m\nsource_profile = keys\nmfa_serial = arn:mfa\n"
      "[profile keys]\naws_access_key_id = K\naws_secret_access_key = S\n"
      "[profile sso]\nsso_session = work\n",
      &http);
  for (const Row& r : rows) {
    Result<Credentials> c = ProfileCredentials(Context(), src, r.profile);
    ASSERT_FALSE(c.ok()) << r.profile;
    // The whole text is compared, so the error code in front and the profile or role named in it
    // are fixed as well.
    EXPECT_EQ(c.error().message(), r.error) << r.profile;
  }
  EXPECT_EQ(http.request_count(), 0u);  // none of them got as far as STS
}

}  // namespace
}  // namespace corvane::s3
