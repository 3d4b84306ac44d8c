// What an upload counts as stored: never an object of a file that changed
// while it was read, and never a completion the store did not confirm.
// The ObjectUpload state machine, on a loop of the test's own, against the
// in-memory store, so that they run under Wine too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <set>

#include "fake_http.h"
#include "fake_s3.h"
#include "s3/client_cache.h"
#include "s3/errors.h"
#include "s3/upload.h"

namespace corvane::s3 {
namespace {

using net::testing::CannedReply;
using net::testing::FakeS3;
using net::testing::RecordedRequest;

constexpr int64_t kSmallPart = 1000;
const char* kObjectKey = "dir/big.bin";

class Uploads : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<FakeS3>();
    store_->CreateBucket("bucket");
    harness_ = std::make_unique<testing::LoopHarness>(*store_);
    ClientOptions o;
    o.endpoint = FakeS3::kEndpoint;
    o.http = store_->client();
    harness_->Wire(&o);
    o.retry_count = 3;
    o.env = testing::FixedEnv({{"AWS_ACCESS_KEY_ID", "AK"},
                               {"AWS_SECRET_ACCESS_KEY", "SK"},
                               {"AWS_REGION", "us-east-1"},
                               {"HOME", "/nonexistent"}});
    o.random_below = [](uint64_t) { return 0; };
    auto c = NewBucketClient(Context(), o, "bucket");
    ASSERT_TRUE(c.ok()) << c.error().message();
    client_ = *c;
  }

  size_t Count(const std::string& method, const std::string& url_part) const {
    size_t n = 0;
    for (const RecordedRequest& r : store_->requests()) {
      n += r.method == method && r.url.find(url_part) != std::string::npos;
    }
    return n;
  }

  static std::string Pattern(int64_t n) {
    std::string s(static_cast<size_t>(n), '\0');
    for (int64_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return s;
  }

  Error Up(const UploadSource& source, const TransferSettings& settings) {
    return testing::RunUpload(*harness_, *client_, kObjectKey, source, settings, "");
  }

  std::unique_ptr<FakeS3> store_;
  std::unique_ptr<testing::LoopHarness> harness_;
  std::shared_ptr<const BucketClient> client_;
};

// A file that changes as a given byte is read for the given time (the
// digests read every byte once, each sending once more).
struct ChangingFile {
  std::string data;
  int64_t change_at = -1;  // never
  int on_read = 0;
  std::atomic<int> reads{0};
  std::atomic<bool> changed{false};

  UploadSource Source() {
    UploadSource s;
    s.size = [this]() -> Result<int64_t> { return static_cast<int64_t>(data.size()); };
    s.read_at = [this](int64_t off, char* buf, size_t n) -> Result<size_t> {
      if (off >= static_cast<int64_t>(data.size())) return size_t{0};
      const size_t k = std::min(n, data.size() - static_cast<size_t>(off));
      std::memcpy(buf, data.data() + off, k);
      if (change_at >= off && change_at < off + static_cast<int64_t>(k) && ++reads == on_read) {
        changed = true;
      }
      return k;
    };
    s.unchanged = [this]() -> Error {
      return changed ? Error::New("the file changed while it was uploaded: its modification "
                                  "time moved")
                     : Error();
    };
    return s;
  }
};

TEST_F(Uploads, AFileThatChangesWhileItIsReadBecomesNoObject) {
  struct Case {
    const char* name;
    int64_t size;
    int64_t change_at;  // -1: never
    int on_read;        // 1: while its digests are taken, 2: while it is sent
  } cases[] = {
      {"single PUT, unchanged", 500, -1, 0},
      {"single PUT, changed while its digests are taken", 500, 10, 1},
      {"single PUT, changed while its body is sent", 500, 499, 2},
      {"multipart, unchanged", 2500, -1, 0},
      {"multipart, changed while its first part is sent", 2500, 0, 2},
      {"multipart, changed while its last part's digests are taken", 2500, 2499, 1},
  };
  for (const Case& c : cases) {
    SetUp();
    ChangingFile file;
    file.data = Pattern(c.size);
    file.change_at = c.change_at;
    file.on_read = c.on_read;
    const UploadSource source = file.Source();
    Error err = Up(source, {kSmallPart, 2});
    if (c.change_at < 0) {
      ASSERT_TRUE(err.ok()) << c.name << ": " << err.message();
      EXPECT_EQ(store_->Get("bucket", kObjectKey), file.data) << c.name;
      continue;
    }
    ASSERT_FALSE(err.ok()) << c.name;
    EXPECT_NE(err.message().find("the file changed while it was uploaded"), std::string::npos)
        << c.name << ": " << err.message();
    EXPECT_EQ(store_->Get("bucket", kObjectKey), std::nullopt) << c.name;
    EXPECT_EQ(store_->OpenUploads(), 0u) << c.name;
    EXPECT_EQ(Count("POST", "?uploadId="), 0u) << c.name << ": never completed";
    if (c.size > kSmallPart) {
      EXPECT_EQ(err.code(), "MultipartUpload") << c.name;
      EXPECT_EQ(Count("DELETE", "?uploadId="), 1u) << c.name << ": aborted";
    }
  }
}

TEST_F(Uploads, ARetriedPutSendsItsWholeBodyAgain) {
  // A 500 to the PUT (or to each part) once: the retry reads the body from
  // its start again, and the object is whole.
  for (int64_t size : {int64_t{500}, int64_t{2500}}) {
    SetUp();
    std::set<std::string> refused;
    store_->intercept = [&](const RecordedRequest& r) -> std::optional<CannedReply> {
      if (r.method != "PUT" || !refused.insert(r.url).second) return std::nullopt;
      return CannedReply{500, "", {}, net::testing::S3ErrorDoc("InternalError", "again")};
    };
    ChangingFile file;
    file.data = Pattern(size);
    const UploadSource source = file.Source();
    Error err = Up(source, {kSmallPart, 2});
    ASSERT_TRUE(err.ok()) << size << ": " << err.message();
    EXPECT_EQ(store_->Get("bucket", kObjectKey), file.data) << size;
    EXPECT_EQ(Count("PUT", kObjectKey), 2 * refused.size()) << size;
  }
}

bool IsComplete(const RecordedRequest& r) {
  return r.method == "POST" && r.url.find("?uploadId=") != std::string::npos;
}

TEST_F(Uploads, OnlyAWholeCompletionResultCounts) {
  // The store sends a completion's 200 head at once and its result once the
  // parts are put together: a connection lost meanwhile leaves a 200 with
  // less. The retry then finds the upload gone (NoSuchUpload), and only
  // the object itself can tell whether it was completed.
  struct Case {
    const char* name;
    // The first completion: carried out by the store, its reply reshaped
    // (null: left alone) ...
    std::function<void(CannedReply*)> reshape;
    // ... or answered in the store's place, the upload left as it was.
    std::function<std::optional<CannedReply>(int attempt)> instead;
    bool replaced_meanwhile = false;  // another client puts the object before the HEAD
    bool ok;
    size_t completes;
    size_t heads;
    const char* message;  // a part of the failure's text
  } cases[] = {
      {"a whole result", nullptr, nullptr, false, true, 1, 0, ""},
      {"an empty body", [](CannedReply* r) { r->body.clear(); }, nullptr, false, true, 2, 1, ""},
      {"blanks, then the end", [](CannedReply* r) { r->body = "  \n\n   \n"; }, nullptr, false,
       true, 2, 1, ""},
      {"a cut document", [](CannedReply* r) { r->body = r->body.substr(0, 40); }, nullptr, false,
       true, 2, 1, ""},
      {"a document of another element",
       [](CannedReply* r) {
         r->body = "<ListPartsResult><Bucket>bucket</Bucket></ListPartsResult>";
       },
       nullptr, false, true, 2, 1, ""},
      {"an empty body, and the object replaced before the HEAD",
       [](CannedReply* r) { r->body.clear(); }, nullptr, true, false, 2, 1,
       "a retry of CompleteMultipartUpload was answered NoSuchUpload: no such upload"},
      {"every reply empty, the upload never completed", nullptr,
       [](int) -> std::optional<CannedReply> { return net::testing::Reply(200, ""); }, false,
       false, 4, 0, "holds no whole CompleteMultipartUploadResult but an empty body"},
      {"no reply, then NoSuchUpload with no object", nullptr,
       [](int attempt) -> std::optional<CannedReply> {
         if (attempt == 1) return net::testing::Failure(net::TransportError::Kind::kReset);
         return CannedReply{404, "", {{"Content-Type", "application/xml"}},
                            net::testing::S3ErrorDoc("NoSuchUpload", "no such upload")};
       },
       false, false, 2, 1, "a HEAD of the object answered NotFound"},
      {"an error document after blanks, not completed", nullptr,
       [](int attempt) -> std::optional<CannedReply> {
         if (attempt > 1) return std::nullopt;
         return net::testing::Reply(
             200, "  \n" + net::testing::S3ErrorDoc("InternalError", "try again"));
       },
       false, true, 2, 0, ""},
  };
  for (const Case& c : cases) {
    SetUp();
    std::atomic<int> completes{0};
    store_->intercept = [&](const RecordedRequest& r) -> std::optional<CannedReply> {
      if (!IsComplete(r)) return std::nullopt;
      const int attempt = ++completes;
      return c.instead ? c.instead(attempt) : std::nullopt;
    };
    store_->reshape_reply = [&](const RecordedRequest& r, CannedReply* reply) {
      if (!IsComplete(r) || completes != 1 || !c.reshape) return;
      c.reshape(reply);
      if (c.replaced_meanwhile) store_->Put("bucket", kObjectKey, "other");
    };
    const std::string data = Pattern(2500);
    ChangingFile file;
    file.data = data;
    const UploadSource source = file.Source();
    Error err = Up(source, {kSmallPart, 2});
    EXPECT_EQ(err.ok(), c.ok) << c.name << ": " << err.message();
    EXPECT_EQ(Count("POST", "?uploadId="), c.completes) << c.name;
    EXPECT_EQ(Count("HEAD", kObjectKey), c.heads) << c.name;
    EXPECT_EQ(store_->OpenUploads(), 0u) << c.name;
    if (c.ok) {
      EXPECT_EQ(store_->Get("bucket", kObjectKey), data) << c.name;
    } else {
      EXPECT_EQ(err.code(), "MultipartUpload") << c.name;
      EXPECT_NE(err.message().find(c.message), std::string::npos) << c.name << ": "
                                                                  << err.message();
      EXPECT_NE(store_->Get("bucket", kObjectKey), data) << c.name;
    }
  }
}

}  // namespace
}  // namespace corvane::s3
