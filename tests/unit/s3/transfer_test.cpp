// The list, stat, download and upload state machines, on the program's own
// event loop and libcurl client, against the S3 stand-in server, which
// checks signatures and digests like S3.
#include <gtest/gtest.h>

#include <atomic>

#include <mutex>

#include "fake_http.h"
#include "s3/client_cache.h"
#include "s3/download.h"
#include "s3/errors.h"
#include "s3/list.h"
#include "s3/stat.h"
#include "s3/upload.h"
#include "s3_server_process.h"

namespace corvane::s3 {
namespace {

using nlohmann::json;
using testing::FixedEnv;
using testing::S3ServerProcess;

// Small enough that several ranges or parts need little data, and round enough that offsets read
// easily: the third range is bytes 2000 to 2999.
constexpr int64_t kPart = 1000;
const char* kBucket = "bucket";

class Transfers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new S3ServerProcess("AK", "SK", kBucket); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(server_->endpoint().empty()) << "the stand-in server did not start";
    server_->Reset();
    server_->Configure({{"page_size", nullptr}, {"clock_offset", 0}});
    ClientOptions o;
    o.endpoint = server_->endpoint();
    o.retry_count = 2;
    loop_.Wire(&o);
    o.env = FixedEnv({{"AWS_ACCESS_KEY_ID", "AK"},
                      {"AWS_SECRET_ACCESS_KEY", "SK"},
                      {"AWS_REGION", "us-east-1"},
                      {"HOME", "/nonexistent"}});
    o.random_below = [](uint64_t) { return 0; };
    auto c = NewBucketClient(Context(), o, kBucket);
    ASSERT_TRUE(c.ok()) << c.error().message();
    client_ = *c;
  }

  // Requests of one op from the log.
  static std::vector<json> Ops(const std::string& op) {
    std::vector<json> out;
    for (const json& r : server_->Requests()) {
      if (r["op"] == op) out.push_back(r);
    }
    return out;
  }

  // Fills n bytes with letters that depend on the offset, so a part written to the wrong place
  // shows. Letter 0 is 'a'; letter 1000 is (7000 + 76) % 26 = 4, an 'e'; letter 2000 is (14000 +
  // 153) % 26 = 9, a 'j'.
  static std::string Pattern(int64_t n) {
    std::string s(static_cast<size_t>(n), '\0');
    for (int64_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return s;
  }

  struct Target {
    std::string data;
  };
  DownloadResult Download(const std::string& key, const TransferSettings& settings, Target* t,
                          const ProgressFn& progress = nullptr) {
    return testing::RunDownload(loop_, *client_, key, settings, &t->data, progress);
  }
  Error Upload(const std::string& key, const UploadSource& source,
               const TransferSettings& settings, const std::string& type,
               const ProgressFn& progress = nullptr) {
    return testing::RunUpload(loop_, *client_, key, source, settings, type, progress);
  }
  Error List(const ListParams& p, const std::function<bool(const ListedObject&)>& emit) {
    return testing::RunListing(loop_, *client_, p, emit);
  }

  // Serves an upload from a string held by reference: the string must live until the upload has
  // ended, so don't pass a temporary.
  static UploadSource SourceOf(const std::string& data) {
    UploadSource s;
    s.size = [&data]() -> Result<int64_t> { return static_cast<int64_t>(data.size()); };
    s.read_at = [&data](int64_t off, char* buf, size_t n) -> Result<size_t> {
      // The end is tested first because the subtraction below is unsigned and would wrap for an
      // offset past the end. Near the end the count is short: with 1001 bytes, a read of 1000 at
      // offset 1000 returns 1.
      if (off >= static_cast<int64_t>(data.size())) return size_t{0};
      size_t k = std::min(n, data.size() - off);
      std::memcpy(buf, data.data() + off, k);
      return k;
    };
    return s;
  }

  static S3ServerProcess* server_;
  testing::RealLoopHarness loop_;
  std::shared_ptr<const BucketClient> client_;
};

S3ServerProcess* Transfers::server_ = nullptr;

TEST_F(Transfers, DownloadSizes) {
  struct Case {
    int64_t size;
    size_t gets;
  };
  // 0 bytes: the first range is refused with 416 and the file stays empty.
  const Case cases[] = {{0, 1}, {1, 1}, {kPart, 1}, {3 * kPart + 1, 4}};
  for (const Case& c : cases) {
    server_->Reset();
    std::string key = "obj-" + std::to_string(c.size);
    std::string data = Pattern(c.size);
    server_->PutObject(kBucket, key, data);
    Target t;
    std::atomic<int64_t> progress = 0;  // told from the range and part threads
    DownloadResult r = Download(key, {kPart, 5}, &t, [&](int64_t n) { progress += n; });
    ASSERT_TRUE(r.error.ok()) << c.size << ": " << r.error.message();
    EXPECT_EQ(r.bytes, c.size);
    EXPECT_EQ(progress, c.size);
    EXPECT_TRUE(t.data == data) << "content differs for size " << c.size;
    std::vector<json> gets = Ops("GetObject");
    ASSERT_EQ(gets.size(), c.gets) << c.size;
    EXPECT_EQ(gets[0]["range"], "bytes=0-999");
  }
}

TEST_F(Transfers, AFailingRangeStopsFurtherRanges) {
  std::string data = Pattern(8 * kPart);
  server_->PutObject(kBucket, "eight", data);
  server_->AddFault({{"op", "GetObject"}, {"range_start", 2 * kPart}, {"status", 403},
                     {"code", "AccessDenied"}, {"times", 0}});
  // One worker: the third range fails and nothing after it is asked for.
  Target t;
  DownloadResult r = Download("eight", {kPart, 1}, &t);
  EXPECT_EQ(r.error.code(), "AccessDenied");
  std::vector<json> gets = Ops("GetObject");
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_EQ(gets[2]["range"], "bytes=2000-2999");

  // Five workers: the failure is reported and no range beyond the ones in
  // flight when it happened (at most 1 + 2 + 5) is requested.
  server_->Reset();
  server_->AddFault({{"op", "GetObject"}, {"range_start", 2 * kPart}, {"status", 403},
                     {"code", "AccessDenied"}, {"times", 0}, {"delay", 0.2}});
  Target t5;
  r = Download("eight", {kPart, 5}, &t5);
  EXPECT_EQ(r.error.code(), "AccessDenied");
  EXPECT_LE(Ops("GetObject").size(), 8u);
}

TEST_F(Transfers, ABrokenOffRangeIsFetchedAgain) {
  std::string data = Pattern(2 * kPart);
  server_->PutObject(kBucket, "broken", data);
  server_->AddFault({{"op", "GetObject"}, {"range_start", kPart}, {"drop_after", 100}});
  Target t;
  std::atomic<int64_t> progress = 0;
  DownloadResult r = Download("broken", {kPart, 5}, &t, [&](int64_t n) { progress += n; });
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_TRUE(t.data == data);
  EXPECT_EQ(progress, 2 * kPart);
  EXPECT_EQ(Ops("GetObject").size(), 3u);
}

TEST_F(Transfers, MissingObject) {
  Target t;
  DownloadResult r = Download("absent", {kPart, 5}, &t);
  EXPECT_EQ(r.error.code(), "NoSuchKey");
  Result<ObjectInfo> info = testing::RunStat(loop_, *client_, "absent");
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().code(), "NotFound");
}

TEST_F(Transfers, StatObject) {
  server_->PutObject(kBucket, "dir/stat me", "12345");
  Result<ObjectInfo> info = testing::RunStat(loop_, *client_, "dir/stat me");
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->size, 5);
  EXPECT_EQ(info->etag, "827ccb0eea8a706c4c34a16891f84e7b");
}

TEST_F(Transfers, UploadSizes) {
  struct Case {
    int64_t size;
    std::string content_type;
    std::vector<std::string> ops;
    std::string stored_type;
  };
  const Case cases[] = {
      {0, "", {"PutObject"}, "application/octet-stream"},
      {kPart, "text/plain", {"PutObject"}, "text/plain"},
      {kPart + 1, "",
       {"CreateMultipartUpload", "UploadPart", "UploadPart", "CompleteMultipartUpload"},
       "application/octet-stream"},
  };
  for (const Case& c : cases) {
    server_->Reset();
    std::string key = "up/load " + std::to_string(c.size) + " \xc3\xa9+%~";
    std::string data = Pattern(c.size);
    std::atomic<int64_t> progress = 0;  // told from the range and part threads
    const UploadSource source = SourceOf(data);
    Error err = Upload(key, source, {kPart, 5}, c.content_type, [&](int64_t n) { progress += n; });
    ASSERT_TRUE(err.ok()) << c.size << ": " << err.message();
    EXPECT_EQ(progress, c.size);
    std::vector<std::string> ops;
    std::vector<int64_t> lengths;
    for (const json& r : server_->Requests()) {
      ops.push_back(r["op"]);
      if (r["op"] == "UploadPart" || r["op"] == "PutObject") lengths.push_back(r["body_length"]);
    }
    std::sort(ops.begin() + (ops.size() > 2 ? 1 : 0), ops.end() - (ops.size() > 2 ? 1 : 0));
    EXPECT_EQ(ops, c.ops) << c.size;
    if (c.size > kPart) {
      std::sort(lengths.begin(), lengths.end());
      EXPECT_EQ(lengths, (std::vector<int64_t>{1, kPart}));
    }
    json keys = json::parse(server_->Admin("GET", "/__admin/keys/bucket"));
    bool found = false;
    for (const json& k : keys) {
      if (k["key"] == key) {
        found = true;
        EXPECT_EQ(k["size"], c.size);
        EXPECT_EQ(k["content_type"], c.stored_type);
      }
    }
    EXPECT_TRUE(found) << key;
  }
}

TEST_F(Transfers, AFailedPartAbortsTheUpload) {
  server_->AddFault({{"op", "UploadPart"}, {"part_number", 2}, {"status", 403},
                     {"code", "AccessDenied"}});
  std::string data = Pattern(3 * kPart);
  const UploadSource source = SourceOf(data);
  Error err = Upload("aborted", source, {kPart, 1}, "");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.code(), "MultipartUpload");
  EXPECT_TRUE(HasCode(err, "AccessDenied"));
  EXPECT_EQ(err.message().rfind("MultipartUpload: upload multipart failed\n\tupload id: ", 0), 0u)
      << err.message();
  EXPECT_NE(err.message().find("\ncaused by: AccessDenied: "), std::string::npos);
  EXPECT_EQ(Ops("AbortMultipartUpload").size(), 1u);
  EXPECT_EQ(Ops("UploadPart").size(), 2u);  // nothing handed out after the failure
  EXPECT_TRUE(server_->Uploads(kBucket).empty());
}

TEST_F(Transfers, UnknownSizeFails) {
  UploadSource s;
  s.size = []() -> Result<int64_t> { return Error::New("seek failed"); };
  Error err = Upload("k", s, {kPart, 5}, "");
  EXPECT_EQ(err.code(), "ReadRequestBody");
  EXPECT_EQ(err.message().rfind("ReadRequestBody: unable to initialize upload", 0), 0u);
}

TEST(PartSize, GrowsWhenTenThousandPartsWouldNotDo) {
  // 1000000000000 / 10000 is 100000000, and one byte more per part makes sure that 10000 parts
  // cover the size. At 9999 default parts the limit is not reached, so the default stays.
  EXPECT_EQ(PartSizeFor(1000000000000, kDefaultPartSize), 100000001);
  EXPECT_EQ(PartSizeFor(kDefaultPartSize * 9999, kDefaultPartSize), kDefaultPartSize);
}

TEST_F(Transfers, ListingPagesAndMatcher) {
  server_->Configure({{"page_size", 2}});
  for (const char* k : {"list/a", "list/b.txt", "list/c", "list/d.txt", "list/e.txt", "other"}) {
    server_->PutObject(kBucket, k, "x");
  }
  std::vector<std::string> keys;
  ListParams p;
  p.prefix = "list/";
  p.accept = [](const std::string& k) { return k.size() > 4 && k.substr(k.size() - 4) == ".txt"; };
  Error err = List(p, [&](const ListedObject& o) {
    keys.push_back(o.key);
    EXPECT_EQ(o.size, 1);
    EXPECT_EQ(o.etag, "9dd4e461268c8034f5c8564e155c67a6");
    return true;
  });
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(keys, (std::vector<std::string>{"list/b.txt", "list/d.txt", "list/e.txt"}));
  EXPECT_EQ(Ops("ListObjectsV2").size(), 3u);

  p.accept = [](const std::string&) { return false; };
  err = List(p, [](const ListedObject&) { return true; });
  EXPECT_EQ(err.message(), "no object found");
  p.report_empty = false;
  EXPECT_TRUE(List(p, [](const ListedObject&) { return true; }).ok());
}

TEST_F(Transfers, ListingStartIsTakenOnTheStoresClock) {
  // The store's clock runs two minutes ahead of ours: an object it has just
  // written is still listed.
  server_->Configure({{"clock_offset", 120}});
  server_->PutObject(kBucket, "clock/now", "x");
  // An object stamped later than the listing's start is skipped.
  const auto future = std::chrono::system_clock::now() + std::chrono::hours(1);
  server_->PutObject(kBucket, "clock/later", "x",
                     "last_modified=" + std::to_string(std::chrono::system_clock::to_time_t(future)));
  std::vector<std::string> keys;
  ListParams p;
  p.prefix = "clock/";
  Error err = List(p, [&](const ListedObject& o) {
    keys.push_back(o.key);
    return true;
  });
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(keys, std::vector<std::string>{"clock/now"});
}

TEST_F(Transfers, AFailedPageEndsTheListing) {
  server_->Configure({{"page_size", 1}});
  server_->PutObject(kBucket, "pages/a", "x");
  server_->PutObject(kBucket, "pages/b", "x");
  server_->AddFault({{"op", "ListObjectsV2"}, {"nth", 2}, {"status", 403}, {"code", "AccessDenied"}});
  std::vector<std::string> keys;
  ListParams p;
  p.prefix = "pages/";
  Error err = List(p, [&](const ListedObject& o) {
    keys.push_back(o.key);
    return true;
  });
  EXPECT_EQ(err.code(), "AccessDenied");
  EXPECT_EQ(keys, std::vector<std::string>{"pages/a"});
}

}  // namespace
}  // namespace corvane::s3
