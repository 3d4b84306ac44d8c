// The ranged download (the ObjectDownload state machine, on a loop of the
// test's own) against stores that answer something other than the range
// asked for: every reply is checked before its bytes are placed, and a
// download either writes exactly the object or fails naming the range.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "fake_http.h"
#include "fake_s3.h"
#include "s3/client_cache.h"
#include "s3/download.h"

namespace corvane::s3 {
namespace {

using net::testing::CannedReply;
using net::testing::FakeS3;
using net::testing::RecordedRequest;
using testing::FixedEnv;

constexpr int64_t kPart = 1000;

std::string Pattern(int64_t n) {
  std::string s(static_cast<size_t>(n), '\0');
  for (int64_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

// Another version of an object of `n` bytes: the same size, other bytes.
std::string OtherPattern(int64_t n) {
  std::string s(static_cast<size_t>(n), '\0');
  for (int64_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 11 + i / 7) % 26);
  return s;
}

// The first and last byte a request asks for.
std::pair<int64_t, int64_t> AskedRange(const RecordedRequest& r) {
  const std::string* h = r.Header("Range");
  if (!h) return {-1, -1};
  size_t dash = h->find('-');
  return {std::stoll(h->substr(6, dash - 6)), std::stoll(h->substr(dash + 1))};
}

// A 206 as a store sends it: naming the object's version by an ETag (one
// for every body here; the replies that stand for another version differ
// in size, or their tests say otherwise).
CannedReply Partial(const std::string& body, const std::string& content_range) {
  return net::testing::Reply(206, body, {{"Content-Range", content_range}, {"ETag", "\"v\""}});
}

// Where the download's bytes go in these tests: a string, written at once,
// or (`later`) on the loop's next turn, as a pool would, the range's request
// paused meanwhile.
class StringSink final : public DownloadSink {
 public:
  explicit StringSink(Loop* loop) : loop_(loop) {}

  void OnSize(int64_t n) override {
    size_told = n;
    told_before_bytes = data.empty();
  }
  Result<net::Flow> Place(int64_t off, std::string_view chunk, Written* done) override {
    if (!later) {
      Write(off, chunk);
      return net::Flow::kGo;
    }
    // Taken now: the chunk is gone once Place returns.
    loop_->Post([this, off, bytes = std::string(chunk), done] {
      Write(off, bytes);
      ++pauses;
      done->OnWritten(Error());
    });
    return net::Flow::kPause;
  }
  Result<net::Flow> Restart(Written* done) override {
    // As a file is cut to nothing.
    data.clear();
    ++restarts;
    if (!later) return net::Flow::kGo;
    loop_->Post([done] { done->OnWritten(Error()); });
    return net::Flow::kPause;
  }

  bool later = false;
  std::string data;
  int64_t size_told = -1;
  bool told_before_bytes = false;
  int restarts = 0;
  int pauses = 0;

 private:
  void Write(int64_t off, std::string_view chunk) {
    if (static_cast<int64_t>(data.size()) < off + static_cast<int64_t>(chunk.size())) {
      data.resize(off + chunk.size());
    }
    data.replace(off, chunk.size(), chunk);
  }
  Loop* loop_;
};

class DownloadChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.CreateBucket("bucket");
    ClientOptions o;
    o.endpoint = FakeS3::kEndpoint;
    o.http = store_.client();
    harness_.Wire(&o);
    o.retry_count = 2;
    o.env = FixedEnv({{"AWS_ACCESS_KEY_ID", "AK"},
                      {"AWS_SECRET_ACCESS_KEY", "SK"},
                      {"AWS_REGION", "us-east-1"},
                      {"HOME", "/nonexistent"}});
    o.random_below = [](uint64_t) { return 0; };
    auto c = NewBucketClient(Context(), o, "bucket");
    ASSERT_TRUE(c.ok()) << c.error().message();
    client_ = *c;
  }

  // Downloads "obj"; `data_` receives the bytes, `size_told_` the size the
  // download reported before the later ranges.
  DownloadResult Run(int concurrency = 5) {
    StringSink sink(&harness_.loop_);
    sink.later = later_;
    ObjectDownload download;
    struct Done final : ObjectDownload::Done {
      void OnDownloaded(const DownloadResult& r) override {
        result = r;
        ended = true;
      }
      DownloadResult result;
      bool ended = false;
    } done;
    TransferSettings settings{kPart, concurrency};
    harness_.loop_.Post([&] {
      download.Start(Context(), *client_, "obj", settings, &sink, nullptr, -1, &done);
    });
    EXPECT_TRUE(harness_.RunUntil([&] { return done.ended; })) << "the download never ended";
    data_ = sink.data;
    size_told_ = sink.size_told;
    told_before_bytes_ = sink.told_before_bytes;
    restarts_ = sink.restarts;
    pauses_ += sink.pauses;
    return done.result;
  }

  // The If-Match of every GET, in order ("" for none).
  std::vector<std::string> IfMatches() const {
    std::vector<std::string> out;
    for (const auto& r : store_.requests()) {
      if (r.method != "GET") continue;
      const std::string* h = r.Header("If-Match");
      out.push_back(h ? *h : "");
    }
    return out;
  }

  size_t Gets() const {
    size_t n = 0;
    for (const auto& r : store_.requests()) n += r.method == "GET";
    return n;
  }

  FakeS3 store_;
  testing::LoopHarness harness_{store_};
  std::shared_ptr<const BucketClient> client_;
  std::string data_;
  int64_t size_told_ = -1;
  bool told_before_bytes_ = false;
  int restarts_ = 0;
  bool later_ = false;  // the sink writes on a later turn, the requests paused
  int pauses_ = 0;
};

TEST_F(DownloadChecks, HonestStoreGivesExactlyTheObject) {
  for (bool later : {false, true})
  for (int64_t size : {int64_t{0}, int64_t{1}, kPart - 1, kPart, kPart + 1, 3 * kPart + 7}) {
    later_ = later;
    const std::string object = Pattern(size);
    store_.Put("bucket", "obj", object);
    DownloadResult r = Run();
    ASSERT_TRUE(r.error.ok()) << size << ": " << r.error.message();
    EXPECT_EQ(r.bytes, size);
    EXPECT_EQ(data_, object) << size;
    EXPECT_EQ(r.size, size) << size;
    EXPECT_EQ(size_told_, size == 0 ? -1 : size) << size;
    if (size > 0) {
      EXPECT_TRUE(told_before_bytes_) << size;
    }
  }
  // The writes that went elsewhere held their requests still.
  EXPECT_GT(pauses_, 0);
}

TEST_F(DownloadChecks, ObjectReplacedWhileItsWritesAreElsewhereIsFetchedAgainWhole) {
  later_ = true;
  const std::string v1 = Pattern(3 * kPart), v2 = OtherPattern(3 * kPart);
  store_.Put("bucket", "obj", v1);
  int seen = 0;
  store_.intercept = [&](const RecordedRequest&) -> std::optional<CannedReply> {
    if (seen++ == 1) store_.Put("bucket", "obj", v2);
    return std::nullopt;
  };
  DownloadResult r = Run(/*concurrency=*/1);
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_EQ(data_, v2);
  EXPECT_EQ(restarts_, 1);
}

TEST_F(DownloadChecks, WholeObjectForARangeIsTakenAsItIs) {
  // A store that ignores Range sends the whole object with 200: it is the
  // object, written from its start, and nothing more is asked.
  const std::string object = Pattern(2 * kPart + 500);
  for (bool announce : {true, false}) {
    store_.intercept = [&](const RecordedRequest&) -> std::optional<CannedReply> {
      CannedReply r = net::testing::Reply(200, object);
      r.announce_length = announce;
      r.chunk = 333;
      return r;
    };
    size_t before = Gets();
    DownloadResult r = Run();
    ASSERT_TRUE(r.error.ok()) << r.error.message();
    EXPECT_EQ(data_, object);
    EXPECT_EQ(r.bytes, static_cast<int64_t>(object.size()));
    EXPECT_EQ(Gets() - before, 1u);
  }
}

TEST_F(DownloadChecks, ABodyOfManySmallChunksArrivesWholeEvenWhenCutAndFetchedAgain) {
  // Far more bytes than go to the sink at once, in chunks as a socket gives
  // them: every byte lands at its offset, those of a request's last chunks
  // too, and an attempt cut part-way leaves nothing the next one does not
  // rewrite.
  const std::string object = Pattern(700 * 1024 + 13);
  for (bool later : {false, true})
  for (std::optional<size_t> cut : {std::optional<size_t>(), std::optional<size_t>(400 * 1024 + 5)}) {
    later_ = later;
    int seen = 0;
    store_.intercept = [&](const RecordedRequest&) -> std::optional<CannedReply> {
      CannedReply r = net::testing::Reply(200, object, {{"ETag", "\"v\""}});
      r.chunk = 10000;
      if (seen++ == 0) r.cut_at = cut;
      return r;
    };
    DownloadResult r = Run();
    ASSERT_TRUE(r.error.ok()) << r.error.message();
    EXPECT_EQ(data_.size(), object.size()) << later << " " << cut.has_value();
    EXPECT_TRUE(data_ == object) << later << " " << cut.has_value();
    EXPECT_EQ(seen, cut ? 2 : 1);
  }
}

TEST_F(DownloadChecks, RepliesThatDoNotMatchTheRangeFail) {
  const int64_t size = 3 * kPart;
  const std::string object = Pattern(size);
  const std::string total = "/" + std::to_string(size);
  struct Case {
    const char* name;
    std::function<CannedReply(int64_t first, int64_t last)> reply;
    const char* want;  // the error message
  };
  auto piece = [&](int64_t a, int64_t b) { return object.substr(a, b - a + 1); };
  Case cases[] = {
      {"half of the first range",
       [&](int64_t a, int64_t) { return Partial(piece(a, a + 499), "bytes 0-499" + total); },
       "range bytes=0-999: Content-Range \"bytes 0-499/3000\" does not cover the range asked for"},
      {"another start",
       [&](int64_t a, int64_t b) {
         return Partial(piece(a, b), "bytes " + std::to_string(a + 1) + "-" +
                                         std::to_string(b + 1) + total);
       },
       "range bytes=0-999: Content-Range \"bytes 1-1000/3000\" starts elsewhere"},
      {"size that changes",
       [&](int64_t a, int64_t b) {
         return Partial(piece(a, b), "bytes " + std::to_string(a) + "-" + std::to_string(b) +
                                         (a == 0 ? total : "/5000"));
       },
       "Content-Range \"bytes 1000-1999/5000\" gives another size than the first reply's 3000"},
      {"negative size",
       [&](int64_t a, int64_t b) { return Partial(piece(a, b), "bytes 0-999/-3000"); },
       "range bytes=0-999: Content-Range \"bytes 0-999/-3000\" is not a byte range"},
      {"size that is no number",
       [&](int64_t a, int64_t b) { return Partial(piece(a, b), "bytes 0-999/lots"); },
       "range bytes=0-999: Content-Range \"bytes 0-999/lots\" is not a byte range"},
      {"size past 2^63",
       [&](int64_t a, int64_t b) {
         return Partial(piece(a, b), "bytes 0-999/9223372036854775808");
       },
       "range bytes=0-999: Content-Range \"bytes 0-999/9223372036854775808\" is not a byte "
       "range"},
      {"size past the largest object",
       [&](int64_t a, int64_t b) {
         return Partial(piece(a, b), "bytes 0-999/9223372036854775807");
       },
       "range bytes=0-999: Content-Range \"bytes 0-999/9223372036854775807\" gives a size "
       "larger than any object a store holds"},
      {"no Content-Range", [&](int64_t a, int64_t b) {
         return net::testing::Reply(206, piece(a, b));
       },
       "range bytes=0-999: a 206 reply without Content-Range"},
      {"more bytes than the range",
       [&](int64_t a, int64_t b) {
         CannedReply r = Partial(piece(a, b) + "xx", "bytes 0-999" + total);
         r.announce_length = false;
         return r;
       },
       "range bytes=0-999: the reply holds more bytes than it announced"},
      {"length longer than the range",
       [&](int64_t a, int64_t b) {
         CannedReply r = Partial(piece(a, b), "bytes 0-999" + total);
         r.headers.push_back({"Content-Length", "1002"});
         return r;
       },
       "range bytes=0-999: Content-Length 1002 does not match Content-Range \"bytes 0-999/3000\""},
      {"length shorter than the range",
       [&](int64_t a, int64_t b) { return Partial(piece(a, b - 10), "bytes 0-999" + total); },
       "range bytes=0-999: the body ended after 990 of 1000 bytes"},
      {"whole object for a later range",
       [&](int64_t a, int64_t b) {
         if (a == 0) return Partial(piece(a, b), "bytes 0-999" + total);
         return net::testing::Reply(200, object);
       },
       "the store answered 200 instead of the range (206)"},
  };
  for (const Case& c : cases) {
    store_.intercept = [&](const RecordedRequest& req) -> std::optional<CannedReply> {
      auto [a, b] = AskedRange(req);
      return c.reply(a, b);
    };
    DownloadResult r = Run(/*concurrency=*/1);  // the first failing range is the last
    ASSERT_FALSE(r.error.ok()) << c.name;
    EXPECT_NE(r.error.message().find(c.want), std::string::npos)
        << c.name << ": " << r.error.message();
  }
}

TEST_F(DownloadChecks, ShortBodyIsFetchedAgainThenFails) {
  const std::string object = Pattern(kPart);
  int served = 0;
  store_.intercept = [&](const RecordedRequest&) -> std::optional<CannedReply> {
    ++served;
    CannedReply r = Partial(object.substr(0, 600), "bytes 0-999/1000");
    r.announce_length = false;  // a chunked reply that stops early
    return r;
  };
  DownloadResult r = Run();
  EXPECT_EQ(r.error.message(), "range bytes=0-999: the body ended after 600 of 1000 bytes");
  EXPECT_EQ(served, 3);  // once, then the client's two retries
}

TEST_F(DownloadChecks, UnknownSizeEndsAtTheFirstShortRange) {
  const std::string object = Pattern(2 * kPart + 250);
  store_.intercept = [&](const RecordedRequest& req) -> std::optional<CannedReply> {
    auto [a, b] = AskedRange(req);
    int64_t last = std::min<int64_t>(b, object.size() - 1);
    return Partial(object.substr(a, last - a + 1),
                   "bytes " + std::to_string(a) + "-" + std::to_string(last) + "/*");
  };
  DownloadResult r = Run();
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_EQ(data_, object);
  EXPECT_EQ(size_told_, -1);
  EXPECT_EQ(Gets(), 3u);
}

TEST_F(DownloadChecks, SameBodyForEveryRangeStopsAtTheSecond) {
  // A store that answers every range with the same body of unknown size
  // once made the download run without end.
  const std::string body = Pattern(kPart);
  for (int status : {200, 206}) {
    store_.intercept = [&](const RecordedRequest&) -> std::optional<CannedReply> {
      CannedReply r = status == 200 ? net::testing::Reply(200, body)
                                    : Partial(body, "bytes 0-999/*");
      r.announce_length = false;
      return r;
    };
    size_t before = Gets();
    DownloadResult r = Run();
    if (status == 200) {
      EXPECT_TRUE(r.error.ok()) << r.error.message();
      EXPECT_EQ(Gets() - before, 1u);
    } else {
      EXPECT_EQ(r.error.message(),
                "range bytes=1000-1999: Content-Range \"bytes 0-999/*\" starts elsewhere");
      EXPECT_EQ(Gets() - before, 2u);
    }
  }
}

TEST_F(DownloadChecks, ObjectReplacedPartWayIsFetchedAgainFromItsStart) {
  // Someone uploads the object again while its second range is on its way:
  // the store refuses the first reply's version (412 to If-Match), and the
  // download starts over and gives exactly the new version.
  const std::string v1 = Pattern(3 * kPart), v2 = OtherPattern(3 * kPart);
  store_.Put("bucket", "obj", v1);  // ETag "v1"
  std::atomic<int> seen{0};
  store_.intercept = [&](const RecordedRequest&) -> std::optional<CannedReply> {
    if (seen.fetch_add(1) == 1) store_.Put("bucket", "obj", v2);  // ETag "v2"
    return std::nullopt;
  };
  DownloadResult r = Run(/*concurrency=*/1);
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_EQ(data_, v2);
  EXPECT_EQ(r.size, 3 * kPart);
  EXPECT_EQ(restarts_, 1);
  // Every request after a first reply names that reply's version.
  EXPECT_EQ(IfMatches(), (std::vector<std::string>{"", "\"v1\"", "", "\"v2\"", "\"v2\""}));
}

TEST_F(DownloadChecks, ObjectThatKeepsChangingFails) {
  const std::string v1 = Pattern(3 * kPart), v2 = OtherPattern(3 * kPart);
  store_.Put("bucket", "obj", v1);
  std::atomic<int> seen{0};
  store_.intercept = [&](const RecordedRequest&) -> std::optional<CannedReply> {
    // Replaced whenever a first range has been answered.
    if (seen.fetch_add(1) % 2 == 1) store_.Put("bucket", "obj", seen % 4 < 2 ? v1 : v2);
    return std::nullopt;
  };
  DownloadResult r = Run(/*concurrency=*/1);
  ASSERT_FALSE(r.error.ok());
  EXPECT_TRUE(r.error.Is(ErrObjectChanged()));
  EXPECT_EQ(r.error.message(),
            "the object changed while it was downloaded: range bytes=1000-1999: the store no "
            "longer holds the version with ETag \"v2\" (412 Precondition Failed)");
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(r.size, -1);
}

TEST_F(DownloadChecks, RetriesStartClean) {
  // A store that ignores If-Match: the retry of a broken range answers for
  // another version, and its bytes must neither be taken for the rest of
  // the old one nor leave the old one's bytes behind.
  const std::string big = Pattern(2500), small = OtherPattern(100);
  auto range = [](const std::string& obj, int64_t a, int64_t b, const std::string& total) {
    const int64_t last = std::min<int64_t>(b, obj.size() - 1);
    return Partial(obj.substr(a, last - a + 1),
                   "bytes " + std::to_string(a) + "-" + std::to_string(last) + "/" + total);
  };
  auto cut = [](CannedReply r, size_t at) {
    r.cut_at = at;
    return r;
  };
  auto not_satisfiable = [] {
    CannedReply r = net::testing::Reply(416, testing::ErrorDoc("InvalidRange", "no"));
    r.headers.push_back({"Content-Range", "bytes */100"});
    return r;
  };
  struct Case {
    const char* name;
    // The reply to the n-th GET (from 0) asking for bytes a-b.
    std::function<CannedReply(int n, int64_t a, int64_t b)> reply;
    std::string want;  // the object downloaded; "" for a failure
  };
  const std::string sz = std::to_string(big.size());
  int second_range = 0;
  const Case cases[] = {
      {"first range cut, its retry a smaller object",
       [&](int n, int64_t a, int64_t b) {
         if (n == 0) return cut(range(big, a, b, sz), 600);
         return range(small, a, b, "100");
       },
       small},
      {"first range cut, its retry 416",
       [&](int n, int64_t a, int64_t b) {
         if (n == 0) return cut(range(big, a, b, sz), 600);
         if (n == 1) return not_satisfiable();
         return range(big, a, b, sz);
       },
       big},
      {"whole object cut, its retry a smaller whole object",
       [&](int n, int64_t, int64_t) {
         if (n == 0) return cut(net::testing::Reply(200, big), 600);
         return net::testing::Reply(200, small);
       },
       small},
      {"size unknown, second range cut, its retry 416",
       [&](int n, int64_t a, int64_t b) {
         if (n == 1) return cut(range(big, a, b, "*"), 400);
         if (n == 2) return not_satisfiable();
         return range(big, a, b, "*");
       },
       big},
      {"size unknown, second range reset before its reply head, the client's retry 416",
       // The reset is retried below the range's own loop; the 416 still
       // answers a repeated request, never the range's first.
       [&](int n, int64_t a, int64_t b) {
         if (n == 1) return net::testing::Failure(net::TransportError::Kind::kReset);
         if (n == 2) return not_satisfiable();
         return range(big, a, b, "*");
       },
       big},
      {"size unknown, every retry 416",
       [&](int, int64_t a, int64_t b) {
         // Each pass: the second range breaks off, its retry is refused.
         if (a == kPart) return second_range++ % 2 == 0 ? cut(range(big, a, b, "*"), 400)
                                                         : not_satisfiable();
         return range(big, a, b, "*");
       },
       ""},
  };
  for (const Case& c : cases) {
    std::atomic<int> n{0};
    store_.intercept = [&](const RecordedRequest& req) -> std::optional<CannedReply> {
      auto [a, b] = AskedRange(req);
      return c.reply(n.fetch_add(1), a, b);
    };
    DownloadResult r = Run();
    if (c.want.empty()) {
      EXPECT_TRUE(r.error.Is(ErrObjectChanged())) << c.name << ": " << r.error.message();
      EXPECT_EQ(r.size, -1) << c.name;
      continue;
    }
    ASSERT_TRUE(r.error.ok()) << c.name << ": " << r.error.message();
    EXPECT_EQ(data_, c.want) << c.name;
    EXPECT_EQ(r.size, static_cast<int64_t>(c.want.size())) << c.name;
    EXPECT_EQ(restarts_, 1) << c.name;
  }
}

TEST_F(DownloadChecks, EmptyPartialReplyIsFetchedAgain) {
  // A 206 whose body is empty, though its Content-Range names five bytes,
  // is a broken attempt like any short body.
  store_.Put("bucket", "obj", "hello");
  std::atomic<int> n{0};
  store_.intercept = [&](const RecordedRequest&) -> std::optional<CannedReply> {
    if (n.fetch_add(1) == 0) {
      // The object's own version.
      return net::testing::Reply(206, "", {{"Content-Range", "bytes 0-4/5"}, {"ETag", "\"v1\""}});
    }
    return std::nullopt;
  };
  DownloadResult r = Run();
  ASSERT_TRUE(r.error.ok()) << r.error.message();
  EXPECT_EQ(data_, "hello");
  EXPECT_EQ(Gets(), 2u);
}

// A store that sends no ETag: each version of "obj" is known by its
// Last-Modified alone ("" sends none), and is replaced by the next once
// `replace_after` GETs have been answered (each count once).
struct UndatedStore {
  struct Version {
    std::string data;
    std::string last_modified;
  };
  std::vector<Version> versions;
  std::vector<int> replace_after;
  bool honour_conditions = true;  // 412 to an If-Unmodified-Since the object has passed
  bool total_unknown = false;     // Content-Range totals "*"
  bool range_for_everything = false;  // a 206 even to a GET without Range
  std::string date = "Mon, 01 Jan 2024 00:01:00 GMT";  // of every reply; "" none
  int served = 0;
  size_t current = 0;

  CannedReply Serve(const RecordedRequest& req) {
    for (int at : replace_after) {
      if (served == at && current + 1 < versions.size()) ++current;
    }
    ++served;
    const Version& v = versions[current];
    net::Headers headers;
    if (!date.empty()) headers.push_back({"Date", date});
    if (!v.last_modified.empty()) headers.push_back({"Last-Modified", v.last_modified});
    const std::string* since = req.Header("If-Unmodified-Since");
    if (honour_conditions && since && *since != v.last_modified) {
      return net::testing::Reply(412, testing::ErrorDoc("PreconditionFailed", "no"), headers);
    }
    const std::string* range = req.Header("Range");
    if (!range && !range_for_everything) return net::testing::Reply(200, v.data, headers);
    auto [a, b] = range ? AskedRange(req) : std::pair<int64_t, int64_t>{0, kPart - 1};
    const int64_t last = std::min<int64_t>(b, v.data.size() - 1);
    headers.push_back({"Content-Range", "bytes " + std::to_string(a) + "-" + std::to_string(last) +
                                            "/" + (total_unknown ? std::string("*")
                                                                 : std::to_string(v.data.size()))});
    return net::testing::Reply(206, v.data.substr(a, last - a + 1), headers);
  }
};

TEST_F(DownloadChecks, WithoutAnETagTheVersionIsPinnedByLastModified) {
  // Replaced (same size, other bytes) once the first range has been
  // answered: the later ranges must not take the new version's bytes.
  const std::string v1 = Pattern(3 * kPart), v2 = OtherPattern(3 * kPart);
  const std::string lm1 = "Mon, 01 Jan 2024 00:00:00 GMT", lm2 = "Mon, 01 Jan 2024 00:00:05 GMT";
  struct Case {
    const char* name;
    bool honour;
    std::vector<int> replace_after;
    std::string want;  // "" for a failure
    std::vector<std::string> since;  // If-Unmodified-Since of each GET
  };
  const Case cases[] = {
      {"store refuses the old version (412)", true, {1}, v2, {"", lm1, "", lm2, lm2}},
      {"store ignores If-Unmodified-Since", false, {1}, v2, {"", lm1, "", lm2, lm2}},
      {"replaced on every pass", true, {1, 3}, "", {"", lm1, "", lm2}},
  };
  for (const Case& c : cases) {
    UndatedStore store;
    store.versions = {{v1, lm1}, {v2, lm2}, {v1, "Mon, 01 Jan 2024 00:00:09 GMT"}};
    store.replace_after = c.replace_after;
    store.honour_conditions = c.honour;
    std::mutex mu;
    store_.intercept = [&](const RecordedRequest& req) -> std::optional<CannedReply> {
      std::lock_guard<std::mutex> lock(mu);
      return store.Serve(req);
    };
    const size_t before = store_.requests().size();
    DownloadResult r = Run(/*concurrency=*/1);
    std::vector<std::string> since;
    const auto sent = store_.requests();
    for (size_t i = before; i < sent.size(); ++i) {
      const std::string* h = sent[i].Header("If-Unmodified-Since");
      since.push_back(h ? *h : "");
    }
    EXPECT_EQ(since, c.since) << c.name;
    if (c.want.empty()) {
      EXPECT_TRUE(r.error.Is(ErrObjectChanged())) << c.name << ": " << r.error.message();
      EXPECT_EQ(r.size, -1) << c.name;
      continue;
    }
    ASSERT_TRUE(r.error.ok()) << c.name << ": " << r.error.message();
    EXPECT_EQ(data_, c.want) << c.name;
    EXPECT_EQ(r.size, 3 * kPart) << c.name;
    EXPECT_EQ(restarts_, 1) << c.name;
  }
}

TEST_F(DownloadChecks, WithNeitherETagNorLastModifiedTheObjectComesInOneRequest) {
  const std::string v1 = Pattern(3 * kPart), v2 = OtherPattern(3 * kPart);
  struct Case {
    const char* name;
    std::string size_unknown_or_small;  // "*", "small" or ""
    std::string last_modified;          // sent with every reply ("" none)
    std::string date;                   // the Date of every reply ("" none)
    bool range_for_everything;
    std::vector<std::string> ranges;  // the Range of each GET ("" none)
    std::string want;                 // "" for a failure
  };
  const std::string first = "bytes=0-999";
  const std::string at = "Mon, 01 Jan 2024 00:01:00 GMT";
  const Case cases[] = {
      {"size known", "", "", at, false, {first, ""}, v2},
      {"size unknown", "*", "", at, false, {first, ""}, v2},
      {"a Last-Modified that is no date", "", "yesterday", at, false, {first, ""}, v2},
      // Whole seconds: another version written in the same second would
      // carry the same date.
      {"a Last-Modified of the reply's own second", "", at, at, false, {first, ""}, v2},
      {"a Last-Modified after the reply's", "", "Mon, 01 Jan 2024 00:02:00 GMT", at, false,
       {first, ""}, v2},
      {"a Last-Modified and no Date", "", "Mon, 01 Jan 2024 00:00:00 GMT", "", false,
       {first, ""}, v2},
      {"the object within the first range", "small", "", at, false, {first}, "small"},
      {"the whole object answered with a range", "", "", at, true, {first, ""}, ""},
  };
  for (const Case& c : cases) {
    UndatedStore store;
    if (c.size_unknown_or_small == "small") {
      store.versions = {{"tiny", c.last_modified}};
    } else {
      store.versions = {{v1, c.last_modified}, {v2, c.last_modified}};
    }
    // Replaced once the first GET has been answered: the one request that
    // fetches the object gives the new version whole.
    store.replace_after = {1};
    store.total_unknown = c.size_unknown_or_small == "*";
    store.range_for_everything = c.range_for_everything;
    store.date = c.date;
    std::mutex mu;
    store_.intercept = [&](const RecordedRequest& req) -> std::optional<CannedReply> {
      std::lock_guard<std::mutex> lock(mu);
      return store.Serve(req);
    };
    const size_t before = store_.requests().size();
    DownloadResult r = Run();
    std::vector<std::string> ranges;
    const auto sent = store_.requests();
    for (size_t i = before; i < sent.size(); ++i) {
      const std::string* h = sent[i].Header("Range");
      ranges.push_back(h ? *h : "");
    }
    EXPECT_EQ(ranges, c.ranges) << c.name;
    if (c.want.empty()) {
      EXPECT_EQ(r.error.message(),
                "the whole object: the store answered 206 instead of the object (200)")
          << c.name;
      continue;
    }
    ASSERT_TRUE(r.error.ok()) << c.name << ": " << r.error.message();
    const std::string want = c.want == "small" ? "tiny" : c.want;
    EXPECT_EQ(data_, want) << c.name;
    EXPECT_EQ(r.size, static_cast<int64_t>(want.size())) << c.name;
    EXPECT_EQ(restarts_, 0) << c.name;  // nothing of the first reply was written
  }
}

TEST_F(DownloadChecks, WholeObjectLongerThanAnyObjectIsRefusedBeforeItsBody) {
  store_.intercept = [&](const RecordedRequest&) -> std::optional<CannedReply> {
    return net::testing::Reply(200, Pattern(kPart), {{"Content-Length", "6597069766656"}});
  };
  DownloadResult r = Run();
  EXPECT_EQ(r.error.message(),
            "range bytes=0-999: Content-Length 6597069766656 is larger than any object a store "
            "holds");
  EXPECT_TRUE(data_.empty());
  EXPECT_EQ(Gets(), 1u);
}

}  // namespace
}  // namespace corvane::s3

namespace corvane::s3 {
namespace {

// Counts the requests open at once on the client it wraps.
class CountingClient final : public net::AsyncClient {
 public:
  explicit CountingClient(net::AsyncClient* inner) : inner_(inner) {}
  net::RequestId Start(const Context& ctx, const net::Request& req, net::Response* resp,
                       net::RequestCallbacks* cb) override {
    auto shim = std::make_unique<Shim>(this, cb);
    Shim* s = shim.get();
    shims_.push_back(std::move(shim));
    most = std::max(most, ++open);
    return inner_->Start(ctx, req, resp, s);
  }
  void Resume(net::RequestId id) override { inner_->Resume(id); }
  void Cancel(net::RequestId id) override { inner_->Cancel(id); }
  Loop& loop() override { return inner_->loop(); }
  int open = 0;
  int most = 0;

 private:
  struct Shim final : net::RequestCallbacks {
    Shim(CountingClient* c, net::RequestCallbacks* i) : client(c), inner(i) {}
    Error OnHead(const net::Response& h) override { return inner->OnHead(h); }
    Result<net::Flow> OnBody(const net::Response& h, std::string_view c) override {
      return inner->OnBody(h, c);
    }
    Result<net::Pull> OnPull(char* b, size_t n) override { return inner->OnPull(b, n); }
    bool OnRewind() override { return inner->OnRewind(); }
    void OnDone(const Error& e) override {
      --client->open;
      inner->OnDone(e);
    }
    CountingClient* client;
    net::RequestCallbacks* inner;
  };
  net::AsyncClient* inner_;
  std::vector<std::unique_ptr<Shim>> shims_;
};

TEST_F(DownloadChecks, ObjectsShareOneBudgetOfPieces) {
  // Three objects of five ranges at once, five ranges each allowed, two
  // pieces for all of them: never more than the three first ranges and two
  // later ones in flight, and every object whole.
  const std::string object = Pattern(5 * kPart);
  for (const char* key : {"a", "b", "c"}) store_.Put("bucket", key, object);
  CountingClient counting(harness_.async.get());
  ClientOptions o;
  o.endpoint = FakeS3::kEndpoint;
  o.http = store_.client();
  o.async = &counting;
  o.offload = &harness_.offload;
  o.env = testing::FixedEnv({{"AWS_ACCESS_KEY_ID", "AK"},
                             {"AWS_SECRET_ACCESS_KEY", "SK"},
                             {"AWS_REGION", "us-east-1"},
                             {"HOME", "/nonexistent"}});
  auto client = NewBucketClient(Context(), o, "bucket");
  ASSERT_TRUE(client.ok());
  PieceBudget budget(2);
  struct Run final : ObjectDownload::Done, DownloadSink {
    void OnSize(int64_t) override {}
    Result<net::Flow> Place(int64_t off, std::string_view chunk, Written*) override {
      if (data.size() < off + chunk.size()) data.resize(off + chunk.size());
      data.replace(off, chunk.size(), chunk);
      *most_waiting = std::max(*most_waiting, budget->waiting());
      return net::Flow::kGo;
    }
    Result<net::Flow> Restart(Written*) override { return net::Flow::kGo; }
    void OnDownloaded(const DownloadResult& r) override {
      result = r;
      ended = true;
    }
    std::string data;
    DownloadResult result;
    bool ended = false;
    ObjectDownload download;
    PieceBudget* budget = nullptr;
    size_t* most_waiting = nullptr;
  };
  Run runs[3];
  size_t most_waiting = 0;
  for (Run& r : runs) {
    r.budget = &budget;
    r.most_waiting = &most_waiting;
  }
  TransferSettings settings{kPart, 5};
  settings.pieces = &budget;
  harness_.loop_.Post([&] {
    const char* keys[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i) {
      runs[i].download.Start(Context(), **client, keys[i], settings, &runs[i], nullptr, -1,
                             &runs[i]);
    }
  });
  ASSERT_TRUE(harness_.RunUntil([&] { return runs[0].ended && runs[1].ended && runs[2].ended; }));
  for (const Run& r : runs) {
    EXPECT_TRUE(r.result.error.ok()) << r.result.error.message();
    EXPECT_EQ(r.data, object);
  }
  EXPECT_LE(counting.most, 3 + 2);
  EXPECT_GT(most_waiting, 0u);  // objects did wait for pieces
  EXPECT_EQ(budget.free(), 2u);
  EXPECT_EQ(budget.waiting(), 0u);
  EXPECT_EQ(Gets(), 15u);
}

}  // namespace
}  // namespace corvane::s3
