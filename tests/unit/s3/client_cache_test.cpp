// Opening bucket clients: configuration sources, region discovery and its
// single HEAD under the cache lock, endpoints and addressing.
#include "s3/client_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_http.h"
#include "s3/errors.h"

namespace corvane::s3 {
namespace {

using testing::BaseEnv;
using testing::ErrorDoc;
using testing::FakeClient;
using testing::CannedReply;
using testing::FixedEnv;
using testing::RecordedRequest;

// Requests through `http`, on a loop of the test's own (`*loop`, made for
// it): region discovery waits for its HEAD there.
ClientOptions Options(FakeClient* http, std::map<std::string, std::string> env,
                      std::unique_ptr<testing::FakeLoopHarness>* loop) {
  *loop = std::make_unique<testing::FakeLoopHarness>(http);
  ClientOptions o;
  o.env = FixedEnv(std::move(env));
  o.http = http;
  (*loop)->Wire(&o);
  o.random_below = [](uint64_t) { return 0; };
  o.retry_count = 0;
  return o;
}

TEST(RegionDiscovery, OneHeadForManyWorkers) {
  FakeClient http([](const RecordedRequest& s) {
    if (s.method == "HEAD") return CannedReply{.status = 200, .reason = "OK", .headers = {{"x-amz-bucket-region", "EU"}}};
    return CannedReply{};
  });
  BucketClientCache cache;
  std::unique_ptr<testing::FakeLoopHarness> loop;
  ClientOptions o = Options(&http, BaseEnv(), &loop);
  std::vector<std::thread> threads;
  std::vector<std::string> regions(16);
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      auto c = cache.Open(Context(), o, "bucket");
      regions[i] = c.ok() ? (*c)->region() : c.error().message();
    });
  }
  for (auto& t : threads) t.join();
  std::vector<RecordedRequest> sent = http.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "HEAD");
  EXPECT_EQ(sent[0].url, "https://bucket.s3.amazonaws.com/");
  EXPECT_NE(sent[0].Header("Authorization")->find("/us-east-1/s3/"), std::string::npos);
  for (const std::string& r : regions) EXPECT_EQ(r, "eu-west-1");
}

TEST(RegionDiscovery, Outcomes) {
  struct Case {
    const char* name;
    CannedReply head;
    std::string region;      // expected region, or "" when opening fails
    std::string line;        // expected written line prefix
  };
  const Case cases[] = {
      {"named region", CannedReply{.status = 200, .reason = "OK", .headers = {{"x-amz-bucket-region", "ap-south-1"}}},
       "ap-south-1", ""},
      {"403 that names the region",
       CannedReply{.status = 403, .reason = "Forbidden", .headers = {{"x-amz-bucket-region", "us-west-2"}}}, "us-west-2",
       ""},
      {"success without header", CannedReply{.status = 200, .reason = "OK"}, "us-east-1", ""},
      {"no such bucket", CannedReply{.status = 404, .reason = "Not Found"}, "", ""},
      {"other failure", CannedReply{.status = 500, .reason = "Internal Server Error"}, "us-east-1",
       "ERROR session: fetching region failed: InternalServerError: Internal Server Error\n\tstatus "
       "code: 500"},
  };
  for (const Case& c : cases) {
    FakeClient http([&](const RecordedRequest&) { return c.head; });
    std::vector<std::string> lines;
    std::unique_ptr<testing::FakeLoopHarness> loop;
    ClientOptions o = Options(&http, BaseEnv(), &loop);
    o.write_line = [&](std::string l) { lines.push_back(std::move(l)); };
    BucketClientCache cache;
    auto client = cache.Open(Context(), o, "bucket");
    if (c.region.empty()) {
      ASSERT_FALSE(client.ok()) << c.name;
      EXPECT_EQ(client.error().code(), "NotFound");
      // Failures are not cached: the next open asks again.
      EXPECT_FALSE(cache.Open(Context(), o, "bucket").ok());
      EXPECT_EQ(http.requests().size(), 2u);
      continue;
    }
    ASSERT_TRUE(client.ok()) << c.name << ": " << client.error().message();
    EXPECT_EQ((*client)->region(), c.region) << c.name;
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty()) << c.name;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_EQ(lines[0].substr(0, c.line.size()), c.line);
    }
  }
}

TEST(RegionDiscovery, NotSentWhenTheRegionIsSet) {
  FakeClient http([](const RecordedRequest&) { return CannedReply{}; });
  auto env = BaseEnv();
  env["AWS_REGION"] = "eu-central-1";
  std::unique_ptr<testing::FakeLoopHarness> loop;
  auto client = NewBucketClient(Context(), Options(&http, env, &loop), "bucket");
  ASSERT_TRUE(client.ok());
  EXPECT_EQ((*client)->region(), "eu-central-1");
  EXPECT_TRUE(http.requests().empty());
}

// Writes a file under a fresh directory and returns its path.
std::string WriteTemp(const std::string& name, const std::string& text) {
  // The process id keeps test processes that run side by side apart. Calls within one process
  // share the directory, so each needs its own file name or it overwrites an earlier file.
  std::string dir = ::testing::TempDir() + "/s3cfg-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::string path = dir + "/" + name;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // path is handed out.
  std::ofstream(path) << text;
  return path;
}

TEST(Config, Sources) {
  std::string creds = WriteTemp("credentials",
                                "[default]\naws_access_key_id = FILEKEY\n"
                                "aws_secret_access_key = FILESECRET\n"
                                "[other]\naws_access_key_id=OK\naws_secret_access_key=OS\n"
                                "region = from-creds-file\n");
  std::string config = WriteTemp("config",
                                 "[default]\nregion = cfg-region\n"
                                 "[profile other]\nregion = other-region\n"
                                 "s3 =\n  addressing_style = path\n");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string key;
    std::string region;
    std::string profile;
  };
  const std::map<std::string, std::string> files = {{"AWS_SHARED_CREDENTIALS_FILE", creds},
                                                    {"AWS_CONFIG_FILE", config}};
  auto with = [&](std::map<std::string, std::string> extra) {
    extra.insert(files.begin(), files.end());
    return extra;
  };
  const Case cases[] = {
      {"files only", with({}), "FILEKEY", "cfg-region", "default"},
      {"alternative env names", with({{"AWS_ACCESS_KEY", "A2"}, {"AWS_SECRET_KEY", "S2"}}), "A2",
       "cfg-region", "default"},
      {"key id without secret", with({{"AWS_ACCESS_KEY_ID", "A3"}}), "FILEKEY", "cfg-region",
       "default"},
      {"default region and profile", with({{"AWS_DEFAULT_REGION", "dr"}, {"AWS_DEFAULT_PROFILE", "other"}}),
       "OK", "dr", "other"},
      {"profile region, credentials file wins", with({{"AWS_PROFILE", "other"}}), "OK",
       "from-creds-file", "other"},
      {"shared config off",
       with({{"AWS_SDK_LOAD_CONFIG", "0"}, {"AWS_DEFAULT_REGION", "dr"},
             {"AWS_DEFAULT_PROFILE", "other"}}),
       "FILEKEY", "", "default"},
      {"absent profile", with({{"AWS_PROFILE", "nowhere"}, {"AWS_REGION", "r"},
                               {"AWS_ACCESS_KEY_ID", "E"}, {"AWS_SECRET_ACCESS_KEY", "S"}}),
       "E", "r", "nowhere"},
  };
  for (const Case& c : cases) {
    Result<Config> cfg = LoadConfig(FixedEnv(c.env));
    ASSERT_TRUE(cfg.ok()) << c.name << ": " << cfg.error().message();
    EXPECT_EQ(cfg->region, c.region) << c.name;
    EXPECT_EQ(cfg->profile, c.profile) << c.name;
    FakeClient http([](const RecordedRequest&) { return CannedReply{}; });
    auto env = c.env;
    env["AWS_REGION"] = "us-east-1";
    env["AWS_EC2_METADATA_DISABLED"] = "true";
    std::unique_ptr<testing::FakeLoopHarness> loop;
    auto client = NewBucketClient(Context(), Options(&http, env, &loop), "bucket");
    ASSERT_TRUE(client.ok()) << c.name;
    Result<Credentials> got = (*client)->GetCredentials(Context());
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->access_key_id, c.key) << c.name;
  }
}

TEST(Config, Failures) {
  std::string bad = WriteTemp("bad-credentials", "[default]\nthis line is not a setting\n");
  struct Case {
    std::map<std::string, std::string> env;
    std::string message;
  };
  const Case cases[] = {
      {{{"AWS_S3_US_EAST_1_REGIONAL_ENDPOINT", "nearby"}},
       "failed to load shared config, unable to resolve the value of S3UsEast1RegionalEndpoint "
       "for nearby"},
      {{{"AWS_S3_US_EAST_1_REGIONAL_ENDPOINT", "nearby"}, {"AWS_SDK_LOAD_CONFIG", "false"}},
       "failed to load environment config, unable to resolve the value of "
       "S3UsEast1RegionalEndpoint for nearby"},
      {{{"AWS_SHARED_CREDENTIALS_FILE", bad}},
       "SharedConfigLoadError: failed to load config file, " + bad},
      {{{"AWS_CA_BUNDLE", "/nonexistent/ca.pem"}},
       "LoadCustomCABundleError: failed to load custom CA bundle PEM file"},
  };
  for (const Case& c : cases) {
    FakeClient http([](const RecordedRequest&) { return CannedReply{}; });
    auto env = c.env;
    env["AWS_REGION"] = "us-east-1";
    std::unique_ptr<testing::FakeLoopHarness> loop;
    auto client = NewBucketClient(Context(), Options(&http, env, &loop), "bucket");
    ASSERT_FALSE(client.ok()) << c.message;
    EXPECT_EQ(client.error().message().substr(0, c.message.size()), c.message);
  }
}

TEST(Endpoint, Addressing) {
  struct Case {
    std::string override_url;
    std::string region;
    std::map<std::string, std::string> env;
    std::string bucket;
    std::string key;
    std::string url;
  };
  const Case cases[] = {
      {"", "us-east-1", {}, "bucket", "a b/c", "https://bucket.s3.amazonaws.com/a%20b/c"},
      {"", "us-east-1", {{"AWS_S3_US_EAST_1_REGIONAL_ENDPOINT", "regional"}}, "bucket", "k",
       "https://bucket.s3.us-east-1.amazonaws.com/k"},
      {"", "eu-west-1", {}, "bucket", "k", "https://bucket.s3.eu-west-1.amazonaws.com/k"},
      {"", "cn-north-1", {}, "bucket", "k", "https://bucket.s3.cn-north-1.amazonaws.com.cn/k"},
      {"", "us-gov-west-1", {}, "bucket", "k", "https://bucket.s3.us-gov-west-1.amazonaws.com/k"},
      {"", "eu-west-1", {}, "my.bucket", "k", "https://s3.eu-west-1.amazonaws.com/my.bucket/k"},
      {"", "eu-west-1", {}, "Upper", "k", "https://s3.eu-west-1.amazonaws.com/Upper/k"},
      {"", "eu-west-1", {}, "192.168.1.2", "k", "https://s3.eu-west-1.amazonaws.com/192.168.1.2/k"},
      {"", "eu-west-1", {}, "bucket", "a//./../%+~", "https://bucket.s3.eu-west-1.amazonaws.com/a//./../%25%2B~"},
      {"http://127.0.0.1:9000", "us-east-1", {}, "bucket", "k", "http://127.0.0.1:9000/bucket/k"},
      {"https://s3-accelerate.amazonaws.com:443", "eu-west-1", {}, "bucket", "k",
       "https://bucket.s3-accelerate.amazonaws.com/k"},
      {"https://storage.googleapis.com", "auto", {}, "bucket", "k",
       "https://bucket.storage.googleapis.com/k"},
  };
  for (const Case& c : cases) {
    FakeClient http([](const RecordedRequest&) { return CannedReply{}; });
    auto env = BaseEnv();
    env.insert(c.env.begin(), c.env.end());
    env["AWS_REGION"] = c.region;
    std::unique_ptr<testing::FakeLoopHarness> loop;
    ClientOptions o = Options(&http, env, &loop);
    o.endpoint = c.override_url;
    auto client = NewBucketClient(Context(), o, c.bucket);
    ASSERT_TRUE(client.ok()) << client.error().message();
    S3Request req;
    req.key = c.key;
    net::Response resp;
    ASSERT_TRUE(SendAndWait(Context(), **client, req, &resp).ok());
    EXPECT_EQ(http.requests().back().url, c.url);
  }
  FakeClient http([](const RecordedRequest&) { return CannedReply{}; });
  std::unique_ptr<testing::FakeLoopHarness> loop;
  ClientOptions o = Options(&http, BaseEnv(), &loop);
  o.endpoint = "http://[::1";
  auto client = NewBucketClient(Context(), o, "bucket");
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().message(),
            "parse endpoint \"http://[::1\": parse \"http://[::1\": missing ']' in host");
}

}  // namespace
}  // namespace corvane::s3
