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
    int64_t store_clock_ms = 0;    // how far the store's clock is ahead of ours
  } cases[] = {
      {"cut before the id", 40, true},
      {"cut after the id", 110, false},  // the id is read from what arrived
      {"no reply at all", std::nullopt, true},
      // The listing's Date sets the store's clock against ours.
      {"cut before the id, the store's clock 2 min ahead", 40, true, 120'000},
      {"no reply at all, the store's clock 2 min behind", std::nullopt, true, -120'000},
  };
  for (const Case& c : cases) {
    store_.clock_offset_ms = c.store_clock_ms;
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
    const size_t creates_before = Count("POST", "?uploads");
    LeftOpen left;
    Result<std::string> id =
        CreateMultipartUpload(Context(), *client_, "big.bin", "text/plain", nullptr, &left);
    ASSERT_TRUE(id.ok()) << c.name << ": " << id.error().message();
    EXPECT_EQ(Count("POST", "?uploads") - creates_before, 2u) << c.name;
    // Only the upload the caller goes on with is open, and nothing is in doubt.
    EXPECT_EQ(store_.OpenUploads(), 1u) << c.name;
    EXPECT_TRUE(left.empty()) << c.name << ": " << left.unplaced;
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

TEST_F(CutReplies, OnlyUploadsWithinTheLostAttemptsWindowAreAborted) {
  // The first create gets no reply; when the upload has ended, the key's
  // open uploads are looked at again. One opened while the lost attempt
  // was under way is its own and is aborted; one opened after it had
  // failed may be that attempt reaching the store late, or another
  // client's: it is left alone and named; one opened before the attempt
  // was sent is another client's, and nothing is said. The lost attempt
  // is set a minute back, as a time-out of 4 s (sent 64 s ago, failed 60 s
  // ago), and the other upload is opened with the store's clock set to the
  // time it stands for.
  auto is_create = [](const RecordedRequest& r) {
    return r.method == "POST" && r.url.find("?uploads") != std::string::npos;
  };
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    int64_t opened_ms;       // when, from the lost attempt's failure, by the store's clock
    int64_t store_clock_ms;  // how far the store's clock is ahead of ours
    bool aborted;
    bool named;
  } cases[] = {
      {"while the attempt was under way", -2'000, 0, true, false},
      {"7 s after it failed", 7'000, 0, false, true},
      {"1.5 s after it failed, past the clock's uncertainty", 1'500, 0, false, true},
      {"7 s before it was sent", -11'000, 0, false, false},
      {"while it was under way, the store's clock 2 min ahead", -2'000, 120'000, true, false},
      {"7 s after it failed, the store's clock 2 min ahead", 7'000, 120'000, false, true},
      {"while it was under way, the store's clock 2 min behind", -2'000, -120'000, true, false},
      {"7 s after it failed, the store's clock 2 min behind", 7'000, -120'000, false, true},
  };
  constexpr milliseconds kFailedAgo{60'000};
  constexpr milliseconds kTimeout{4'000};
  for (const Case& c : cases) {
    store_.clock_offset_ms = c.store_clock_ms;
    std::atomic<bool> done{false};
    store_.lose_reply = [&](const RecordedRequest& r) {
      return is_create(r) && !done.exchange(true);
    };
    LostUploads late;
    Result<std::string> ours =
        CreateMultipartUpload(Context(), *client_, "big.bin", "text/plain", &late);
    ASSERT_TRUE(ours.ok()) << ours.error().message();
    ASSERT_EQ(late.unread.size(), 1u) << c.name;
    ASSERT_TRUE(late.unread[0].no_reply) << c.name;
    const auto now = std::chrono::system_clock::now();
    late.unread[0].from = now - kFailedAgo - kTimeout;
    late.unread[0].to = now - kFailedAgo;
    store_.clock_offset_ms = c.store_clock_ms - kFailedAgo.count() + c.opened_ms;
    Result<std::string> other = CreateMultipartUpload(Context(), *client_, "big.bin", "text/plain");
    ASSERT_TRUE(other.ok());
    store_.clock_offset_ms = c.store_clock_ms;
    AbortMultipartUpload(Context(), *client_, "big.bin", *ours);  // the upload has ended

    const size_t lists_before = Count("GET", "uploads=");
    LeftOpen left = AbortLateUploads(Context(), *client_, "big.bin", late, *ours);
    EXPECT_EQ(Count("GET", "uploads=") - lists_before, 1u) << c.name;
    EXPECT_EQ(store_.OpenUploads(), c.aborted ? 0u : 1u) << c.name;
    EXPECT_EQ(left.ids, c.named ? std::vector<std::string>{*other} : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(left.unplaced, "") << c.name;
    AbortMultipartUpload(Context(), *client_, "big.bin", *other);
    EXPECT_EQ(store_.OpenUploads(), 0u);
  }
}

TEST_F(CutReplies, AReplyThatBrokeOffAfterItsHeadNeedsNoSecondLook) {
  // The store had opened the upload by the time it answered: nothing of it
  // can open later.
  auto is_create = [](const RecordedRequest& r) {
    return r.method == "POST" && r.url.find("?uploads") != std::string::npos;
  };
  std::atomic<bool> done{false};
  store_.cut_reply = [&](const RecordedRequest& r) -> std::optional<size_t> {
    if (!is_create(r) || done.exchange(true)) return std::nullopt;
    return 40;
  };
  LostUploads late;
  Result<std::string> ours =
      CreateMultipartUpload(Context(), *client_, "big.bin", "text/plain", &late);
  ASSERT_TRUE(ours.ok()) << ours.error().message();
  EXPECT_TRUE(late.empty());
  const size_t lists_before = Count("GET", "uploads=");
  EXPECT_TRUE(AbortLateUploads(Context(), *client_, "big.bin", late, *ours).empty());
  EXPECT_EQ(Count("GET", "uploads="), lists_before);
  AbortMultipartUpload(Context(), *client_, "big.bin", *ours);
  EXPECT_EQ(store_.OpenUploads(), 0u);
}

TEST_F(CutReplies, UploadsThatCannotBePlacedAreLeftAndNamed) {
  // Without a listing, or without a Date to set the store's clock against,
  // nothing tells the lost attempt's upload from another client's: none is
  // aborted, and the caller hears why.
  auto is_create = [](const RecordedRequest& r) {
    return r.method == "POST" && r.url.find("?uploads") != std::string::npos;
  };
  auto is_listing = [](const RecordedRequest& r) {
    return r.method == "GET" && r.url.find("uploads=") != std::string::npos;
  };
  struct Case {
    const char* name;
    CannedReply listing;
    const char* why;
  } cases[] = {
      {"the listing refused", CannedReply{403, "", {{"Content-Type", "application/xml"}},
                                          net::testing::S3ErrorDoc("AccessDenied", "no")},
       "its open uploads could not be listed: AccessDenied: no"},
      {"a listing without Date",
       net::testing::Reply(200, "<ListMultipartUploadsResult><IsTruncated>false</IsTruncated>"
                                "</ListMultipartUploadsResult>"),
       "carried no Date to set the store's clock against"},
  };
  for (const Case& c : cases) {
    std::atomic<bool> done{false};
    std::string lost_id;  // what the cut reply would have said
    store_.reshape_reply = [&](const RecordedRequest& r, CannedReply* reply) {
      if (is_create(r) && lost_id.empty()) lost_id = UploadIdIn(reply->body);
    };
    store_.cut_reply = [&](const RecordedRequest& r) -> std::optional<size_t> {
      if (!is_create(r) || done.exchange(true)) return std::nullopt;
      return 40;
    };
    store_.intercept = [&](const RecordedRequest& r) -> std::optional<CannedReply> {
      if (is_listing(r)) return c.listing;
      return std::nullopt;
    };
    LeftOpen left;
    Result<std::string> ours =
        CreateMultipartUpload(Context(), *client_, "big.bin", "text/plain", nullptr, &left);
    ASSERT_TRUE(ours.ok()) << ours.error().message();
    EXPECT_NE(left.unplaced.find(c.why), std::string::npos) << c.name << ": " << left.unplaced;
    EXPECT_TRUE(left.ids.empty()) << c.name;
    EXPECT_EQ(store_.OpenUploads(), 2u) << c.name;
    store_.intercept = nullptr;
    store_.reshape_reply = nullptr;
    AbortMultipartUpload(Context(), *client_, "big.bin", *ours);
    AbortMultipartUpload(Context(), *client_, "big.bin", lost_id);
    EXPECT_EQ(store_.OpenUploads(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace corvane::s3
