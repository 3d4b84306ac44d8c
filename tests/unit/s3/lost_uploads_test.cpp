// Replies that are collected whole and retried: a retry's reply is read
// alone, and a multipart upload that the store opened for a reply that was
// lost on the way is aborted, never left open. The listing, the multipart
// upload and the look for lost uploads as state machines, on a loop of the
// test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "fake_http.h"
#include "fake_s3.h"
#include "s3/client_cache.h"
#include "s3/list.h"
#include "s3/lost_uploads.h"
#include "s3/multipart_abort.h"
#include "s3/multipart_upload.h"
#include "s3/upload.h"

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
    harness_.Wire(&o);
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

  // Another client's upload of `key` (or a lost one's stand-in): its id.
  std::string Open(const std::string& key) {
    S3Request req;
    req.method = "POST";
    req.key = key;
    req.query = {{"uploads", ""}};
    std::string body;
    Error err = testing::RunCall(harness_, *client_, req, nullptr, &body);
    EXPECT_TRUE(err.ok()) << err.message();
    return UploadIdIn(body);
  }
  // Its failure ignored, as every abort's (the upload may be gone).
  void Abort(const std::string& key, const std::string& id) {
    S3Request req;
    AbortRequest(key, id, &req);
    (void)testing::RunCall(harness_, *client_, req);
  }
  // A multipart upload of two parts of `key`; `notice` gets its warning.
  Error UploadTwoParts(const std::string& key, std::string* notice) {
    data_ = std::string(2 * kSmallPart, 'x');
    source_.size = [this]() -> Result<int64_t> { return static_cast<int64_t>(data_.size()); };
    source_.read_at = [this](int64_t off, char* buf, size_t n) -> Result<size_t> {
      if (off >= static_cast<int64_t>(data_.size())) return size_t{0};
      const size_t k = std::min(n, data_.size() - static_cast<size_t>(off));
      std::memcpy(buf, data_.data() + off, k);
      return k;
    };
    return testing::RunUpload(harness_, *client_, key, source_, {kSmallPart, 2}, "text/plain",
                              nullptr, [notice](const std::string& m) { *notice = m; });
  }

  static constexpr int64_t kSmallPart = 1000;
  FakeS3 store_;
  testing::LoopHarness harness_{store_};
  std::shared_ptr<const BucketClient> client_;
  std::atomic<bool> cut_done_{false};
  std::string data_;
  UploadSource source_;
};

TEST_F(CutReplies, ListingRetryIsReadAlone) {
  store_.Put("bucket", "a.txt", "a");
  store_.Put("bucket", "b.txt", "b");
  CutFirst([](const RecordedRequest& r) { return r.url.find("list-type=2") != std::string::npos; },
           50);
  std::vector<std::string> keys;
  ListParams params;
  Error err = testing::RunListing(harness_, *client_, params, [&](const ListedObject& o) {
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
    std::string notice;
    Error err = UploadTwoParts("big.bin", &notice);
    ASSERT_TRUE(err.ok()) << c.name << ": " << err.message();
    EXPECT_EQ(Count("POST", "?uploads") - creates_before, 2u) << c.name;
    // The upload went on with one of them and completed it: none is open,
    // and nothing is in doubt.
    EXPECT_EQ(store_.OpenUploads(), 0u) << c.name;
    EXPECT_EQ(store_.Get("bucket", "big.bin"), data_) << c.name;
    EXPECT_EQ(notice, "") << c.name;
    // A lost attempt without a reply is looked for once more when the
    // upload has ended.
    EXPECT_EQ(Count("GET", "uploads=") - lists_before, c.listed ? (c.cut_at ? 1u : 2u) : 0u)
        << c.name;
  }
}

TEST_F(CutReplies, AnAttemptThatNeverReachedTheStoreLeavesOthersAlone) {
  // Another client's upload of the same key, and a refusal before any
  // request went out: nothing to look for, nothing aborted.
  const std::string theirs = Open("big.bin");
  ASSERT_FALSE(theirs.empty());
  std::atomic<bool> refused{false};
  store_.intercept = [&](const RecordedRequest& r) -> std::optional<CannedReply> {
    if (r.method == "POST" && !refused.exchange(true)) {
      return net::testing::Failure(net::TransportError::Kind::kRefused);
    }
    return std::nullopt;
  };
  std::string notice;
  Error err = UploadTwoParts("big.bin", &notice);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(store_.OpenUploads(), 1u);  // theirs
  EXPECT_EQ(Count("GET", "uploads="), 0u);
  EXPECT_EQ(notice, "");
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
    // The create that got no reply, as the upload recorded it: a window
    // without reply.
    const std::string ours = Open("big.bin");
    LostUploads late;
    const auto now = std::chrono::system_clock::now();
    late.unread.push_back({now - kFailedAgo - kTimeout, now - kFailedAgo, true});
    store_.clock_offset_ms = c.store_clock_ms - kFailedAgo.count() + c.opened_ms;
    const std::string other = Open("big.bin");
    ASSERT_FALSE(other.empty());
    store_.clock_offset_ms = c.store_clock_ms;
    Abort("big.bin", ours);  // the upload has ended

    const size_t lists_before = Count("GET", "uploads=");
    LeftOpen left = testing::RunLostUploadsLook(harness_, *client_, "big.bin", late, ours);
    EXPECT_EQ(Count("GET", "uploads=") - lists_before, 1u) << c.name;
    EXPECT_EQ(store_.OpenUploads(), c.aborted ? 0u : 1u) << c.name;
    EXPECT_EQ(left.ids, c.named ? std::vector<std::string>{other} : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(left.unplaced, "") << c.name;
    Abort("big.bin", other);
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
  std::string notice;
  Error err = UploadTwoParts("big.bin", &notice);
  ASSERT_TRUE(err.ok()) << err.message();
  // One look, right after the create: none once the upload has ended.
  EXPECT_EQ(Count("GET", "uploads="), 1u);
  EXPECT_EQ(store_.OpenUploads(), 0u);
  EXPECT_EQ(notice, "");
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
    std::string notice;
    Error err = UploadTwoParts("big.bin", &notice);
    ASSERT_TRUE(err.ok()) << err.message();
    // The upload is whole; the lost one is left, and the warning says why.
    EXPECT_NE(notice.find(c.why), std::string::npos) << c.name << ": " << notice;
    EXPECT_NE(notice.find("may have opened one without the reply saying which"),
              std::string::npos)
        << c.name << ": " << notice;
    EXPECT_EQ(store_.OpenUploads(), 1u) << c.name;
    store_.intercept = nullptr;
    store_.reshape_reply = nullptr;
    Abort("big.bin", lost_id);
    EXPECT_EQ(store_.OpenUploads(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace corvane::s3
