// Replies that are collected whole and retried: a retry's reply is read
// alone, and a multipart upload that the store opened for a reply that was
// lost on the way is aborted, never left open.
#include <gtest/gtest.h>

#include <atomic>

#include "fake_http.h"
#include "fake_s3.h"
#include "s3/client_cache.h"
#include "s3/list.h"
#include "s3/lost_uploads.h"
#include "s3/multipart_upload.h"

namespace corvane::s3 {
namespace {

using net::testing::CannedReply;
using net::testing::FakeS3;
using net::testing::RecordedRequest;

TEST(UploadIdIn, ReadsOnlyAWholeId) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InitiateMultipartUploadResult><Bucket>b"
      "</Bucket><Key>k</Key><UploadId>abc&amp;def</UploadId></InitiateMultipartUploadResult>";
  const size_t id_end = doc.find("</UploadId>") + 11;
  struct Case {
    size_t cut;
    const char* want;
  } cases[] = {
      {doc.size(), "abc&def"},  // entities decoded
      {id_end, "abc&def"},      // the document cut right after the id
      {id_end - 1, ""},         // inside the closing tag
      {doc.find("def"), ""},    // inside the id
      {50, ""},                 // before it
      {0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UploadIdIn(doc.substr(0, c.cut)), c.want) << c.cut;
}

class CutReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.CreateBucket("bucket");
    ClientOptions o;
    o.endpoint = FakeS3::kEndpoint;
    o.http = store_.client();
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

  // Cuts the store's first reply to requests that `match` after `at` bytes.
  void CutFirst(std::function<bool(const RecordedRequest&)> match, size_t at) {
    store_.cut_reply = [this, match, at](const RecordedRequest& r) -> std::optional<size_t> {
      if (!match(r) || cut_done_.exchange(true)) return std::nullopt;
      return at;
    };
  }

  size_t Count(const std::string& method, const std::string& query_part) const {
    size_t n = 0;
    for (const auto& r : store_.requests()) {
      n += r.method == method && r.url.find(query_part) != std::string::npos;
    }
    return n;
  }

  FakeS3 store_;
  std::shared_ptr<const BucketClient> client_;
  std::atomic<bool> cut_done_{false};
};

TEST_F(CutReplies, ListingRetryIsReadAlone) {
  store_.Put("bucket", "a.txt", "a");
  store_.Put("bucket", "b.txt", "b");
  CutFirst([](const RecordedRequest& r) { return r.url.find("list-type=2") != std::string::npos; },
           50);
  std::vector<std::string> keys;
  ListParams params;
  Error err = ListObjects(Context(), *client_, params, [&](const ListedObject& o) {
    keys.push_back(o.key);
    return true;
  });
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(keys, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(Count("GET", "list-type=2"), 2u);
}

TEST_F(CutReplies, UploadOpenedForALostReplyIsAborted) {
  auto is_create = [](const RecordedRequest& r) {
    return r.method == "POST" && r.url.find("?uploads") != std::string::npos;
  };
  struct Case {
    const char* name;
    std::optional<size_t> cut_at;  // the reply cut there; none: lost whole (a time-out)
    bool listed;                   // found among the key's open uploads
  } cases[] = {
      {"cut before the id", 40, true},
      {"cut after the id", 110, false},  // the id is read from what arrived
      {"no reply at all", std::nullopt, true},
  };
  for (const Case& c : cases) {
    std::atomic<bool> done{false};
    store_.cut_reply = [&](const RecordedRequest& r) -> std::optional<size_t> {
      if (!c.cut_at || !is_create(r) || done) return std::nullopt;
      done = true;
      return c.cut_at;
    };
    store_.lose_reply = [&](const RecordedRequest& r) {
      return !c.cut_at && is_create(r) && !done.exchange(true);
    };
    const size_t lists_before = Count("GET", "uploads=");
    Result<std::string> id = CreateMultipartUpload(Context(), *client_, "big.bin", "text/plain");
    ASSERT_TRUE(id.ok()) << c.name << ": " << id.error().message();
    EXPECT_EQ(Count("POST", "?uploads"), 2u * (&c - cases + 1)) << c.name;
    // Only the upload the caller goes on with is open.
    EXPECT_EQ(store_.OpenUploads(), 1u) << c.name;
    AbortMultipartUpload(Context(), *client_, "big.bin", *id);
    EXPECT_EQ(store_.OpenUploads(), 0u) << c.name;
    EXPECT_EQ(Count("GET", "uploads=") - lists_before, c.listed ? 1u : 0u) << c.name;
  }
}

TEST_F(CutReplies, AnAttemptThatNeverReachedTheStoreLeavesOthersAlone) {
  // Another client's upload of the same key, and a refusal before any
  // request went out: nothing to look for, nothing aborted.
  Result<std::string> theirs = CreateMultipartUpload(Context(), *client_, "big.bin", "text/plain");
  ASSERT_TRUE(theirs.ok());
  std::atomic<bool> refused{false};
  store_.intercept = [&](const RecordedRequest& r) -> std::optional<CannedReply> {
    if (r.method == "POST" && !refused.exchange(true)) {
      return net::testing::Failure(net::TransportError::Kind::kRefused);
    }
    return std::nullopt;
  };
  Result<std::string> ours = CreateMultipartUpload(Context(), *client_, "big.bin", "text/plain");
  ASSERT_TRUE(ours.ok()) << ours.error().message();
  EXPECT_EQ(store_.OpenUploads(), 2u);
  EXPECT_EQ(Count("GET", "uploads="), 0u);
}

TEST_F(CutReplies, UploadOpenedAfterTheLookIsAbortedWhenTheUploadEnds) {
  // The first create gets no reply and reaches the store only after the
  // retry's upload was opened and looked around: its upload is found when
  // the caller's upload has ended. A reply that broke off after its head
  // means the store had opened the upload already: no second look.
  auto is_create = [](const RecordedRequest& r) {
    return r.method == "POST" && r.url.find("?uploads") != std::string::npos;
  };
  for (const bool head_came : {false, true}) {
    std::atomic<bool> done{false};
    store_.cut_reply = [&](const RecordedRequest& r) -> std::optional<size_t> {
      if (!head_came || !is_create(r) || done) return std::nullopt;
      done = true;
      return 40;
    };
    store_.lose_reply = [&](const RecordedRequest& r) {
      return !head_came && is_create(r) && !done.exchange(true);
    };
    LostUploads late;
    Result<std::string> ours =
        CreateMultipartUpload(Context(), *client_, "big.bin", "text/plain", &late);
    ASSERT_TRUE(ours.ok()) << ours.error().message();
    // The fake store acted on the first attempt at once (the first look
    // aborted that upload); this one stands for a store that acts on it
    // only after that look.
    Result<std::string> stale = CreateMultipartUpload(Context(), *client_, "big.bin", "text/plain");
    ASSERT_TRUE(stale.ok());
    const size_t lists_before = Count("GET", "uploads=");
    AbortLateUploads(Context(), *client_, "big.bin", late, *ours);
    EXPECT_EQ(Count("GET", "uploads=") - lists_before, head_came ? 0u : 1u) << head_came;
    EXPECT_EQ(store_.OpenUploads(), head_came ? 2u : 1u) << head_came;
    AbortMultipartUpload(Context(), *client_, "big.bin", *ours);
    AbortMultipartUpload(Context(), *client_, "big.bin", *stale);
    EXPECT_EQ(store_.OpenUploads(), 0u);
  }
}

}  // namespace
}  // namespace corvane::s3
