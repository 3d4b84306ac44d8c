// One request as a state machine on the loop (s3/s3_call.h): which failures
// are retried and how often, backoff bounds, cancellation, expired
// credentials, bodies held to their caps, and the error text forms.
#include "s3/bucket_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_http.h"
#include "s3/client_cache.h"
#include "s3/errors.h"

namespace corvane::s3 {
namespace {

using testing::BaseEnv;
using testing::ErrorDoc;
using testing::FakeClient;
using testing::CannedReply;
using testing::FixedEnv;
using testing::LoopHarness;
using testing::RecordedRequest;
using testing::RunCall;

std::shared_ptr<const BucketClient> OpenWith(LoopHarness* h, FakeClient* http, int retries,
                                             std::map<std::string, std::string> env = BaseEnv(),
                                             std::string endpoint = "") {
  env.emplace("AWS_REGION", "us-east-1");
  ClientOptions o;
  o.retry_count = retries;
  o.endpoint = std::move(endpoint);
  o.env = FixedEnv(env);
  o.http = http;
  h->Wire(&o);
  o.random_below = [](uint64_t) { return 0; };
  Result<std::shared_ptr<const BucketClient>> c = NewBucketClient(Context(), o, "bucket");
  EXPECT_TRUE(c.ok()) << c.error().message();
  return *c;
}

Error Get(LoopHarness& h, const BucketClient& c, net::Response* resp = nullptr) {
  S3Request req;
  req.key = "k";
  return RunCall(h, c, req, resp);
}

TEST(Retry, Table) {
  auto failure = [](const char* code, int status) {
    return NewRequestFailure(code, "m", status, "", "");
  };
  // Builds the same two-level error that Send returns when no reply arrives: an outer
  // RequestError, and a cause that carries the transport kind as its detail. Refused, reset and
  // TLS failures share the outer code, so the classification has to look at the cause to tell them
  // apart.
  auto transport = [](net::TransportError::Kind k, const char* text) {
    auto d = std::make_shared<net::TransportError>();
    d->kind = k;
    return NewError("RequestError", "send request failed", Error::WithDetail(text, d));
  };
  // In this table a throttled error is also a retryable one, but not the other way round: a 500 is
  // retried without counting as throttling.
  struct Row {
    const char* name;
    Error err;
    bool retryable;
    bool throttle;
  };
  // The rows separate the weight of the code from that of the status. "Whatever" with 500 is
  // retried for its status, RequestTimeout with 400 for its code, and InvalidToken stays final
  // even with 500, so that code has to be tested before the status. 501 is the server error here
  // that is not retried.
  const Row rows[] = {
      {"InternalError", failure("InternalError", 500), true, false},
      {"SlowDown", failure("SlowDown", 503), true, true},
      {"RequestTimeTooSkewed", failure("RequestTimeTooSkewed", 403), true, false},
      {"status 500 any code", failure("Whatever", 500), true, false},
      {"status 501", failure("NotImplemented", 501), false, false},
      {"status 429", failure("X", 429), true, true},
      {"status 502", failure("X", 502), true, true},
      {"status 504", failure("X", 504), true, true},
      {"Throttling code", failure("Throttling", 400), true, true},
      {"RequestLimitExceeded", failure("RequestLimitExceeded", 400), true, true},
      {"RequestTimeout", failure("RequestTimeout", 400), true, false},
      {"RequestExpired", failure("RequestExpired", 400), true, false},
      {"ExpiredToken", failure("ExpiredToken", 400), false, false},
      {"ExpiredTokenException", failure("ExpiredTokenException", 400), false, false},
      {"InvalidToken even with 500", failure("InvalidToken", 500), false, false},
      {"AccessDenied", failure("AccessDenied", 403), false, false},
      {"NoSuchKey", failure("NoSuchKey", 404), false, false},
      {"refused", transport(net::TransportError::Kind::kRefused, "connection refused"), true,
       false},
      {"reset", transport(net::TransportError::Kind::kReset, "connection reset by peer"), true,
       false},
      {"tls", transport(net::TransportError::Kind::kTls, "tls: bad certificate"), false, false},
      {"text says connection reset", Error::New("read: connection reset by peer"), true, false},
      {"text says connection timed out", Error::New("dial: connection timed out"), true, false},
      {"cancelled", RequestCanceled(), false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(IsRetryable(r.err), r.retryable) << r.name;
    EXPECT_EQ(IsThrottle(r.err), r.throttle) << r.name;
  }
}

TEST(Retry, BackoffBounds) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // The two draws are the ends of the range [0, bound), so each delay can be checked at its
  // minimum and just below its maximum.
  auto low = [](uint64_t) { return uint64_t{0}; };
  auto high = [](uint64_t bound) { return bound - 1; };
  // The fixed part starts at 30 ms and doubles with each attempt, so attempt 3 gives 30 * 8 = 240
  // ms. Throttled failures start at 500 ms instead, and attempt 2 gives 500 * 4 = 2000 ms.
  EXPECT_EQ(RetryDelay(0, false, std::nullopt, low), milliseconds(30));
  EXPECT_LT(RetryDelay(0, false, std::nullopt, high), milliseconds(60));
  EXPECT_EQ(RetryDelay(3, false, std::nullopt, low), milliseconds(240));
  EXPECT_EQ(RetryDelay(0, true, std::nullopt, low), milliseconds(500));
  EXPECT_EQ(RetryDelay(2, true, std::nullopt, low), milliseconds(2000));
  // Past 300 s (or an overflowing shift): 150 s plus up to 150 s.
  EXPECT_EQ(RetryDelay(20, false, std::nullopt, low), seconds(150));
  // 30 ms doubled 20 times would be about 31,457 s, far past the limit, so the 150 s form applies.
  // The upper end stays strictly below 300 s because the draw is below its bound.
  EXPECT_LT(RetryDelay(20, false, std::nullopt, high), seconds(300));
  // A shift by 100 is wider than a 64-bit integer and undefined in C++, so the attempt number has
  // to be checked before the shift and not by looking at its result.
  EXPECT_EQ(RetryDelay(100, true, std::nullopt, low), seconds(150));
  // The server's wait is added to the backoff and does not replace it: 7 s + 500 ms = 7500 ms.
  EXPECT_EQ(RetryDelay(0, true, 7, low), milliseconds(7500));
}

TEST(Retry, RetryAfterOnlyForThrottled429And503) {
  const std::string three = "3";
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  EXPECT_EQ(RetryAfterSeconds(NewRequestFailure("SlowDown", "", 503, "", ""), &three), 3);
  EXPECT_EQ(RetryAfterSeconds(NewRequestFailure("X", "", 429, "", ""), &three), 3);
  // A 502 counts as throttled in the table above, yet its Retry-After is ignored. The header is
  // honoured by status, whatever the code, as the 429 with code "X" shows.
  EXPECT_EQ(RetryAfterSeconds(NewRequestFailure("X", "", 502, "", ""), &three), std::nullopt);
  // HTTP also allows a date in this header. That form yields no value, so the delay is then the
  // plain backoff.
  EXPECT_EQ(RetryAfterSeconds(NewRequestFailure("X", "", 503, "", ""), &date), std::nullopt);
}

TEST(Retry, RetryAfterIsHeldToItsBound) {
  // Whatever number a store writes, the wait it adds stays within
  // kMaxRetryAfterSeconds: huge values once overflowed the delay into
  // retrying at once, or into a wait of centuries.
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  auto low = [](uint64_t) { return uint64_t{0}; };
  struct Row {
    const char* header;
    std::optional<int64_t> seconds;
  };
  const Row rows[] = {
      {"2", 2},
      {"300", 300},
      {"301", 300},
      {"9300000000", 300},
      {"18446744074", 300},
      {"999999999999", 300},
      {"000000000000000000000000000007", 7},
      {"99999999999999999999999999999999999999", 300},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {" 5", std::nullopt},
  };
  const Error slow = NewRequestFailure("SlowDown", "", 503, "", "");
  for (const Row& r : rows) {
    const std::string header = r.header;
    std::optional<int64_t> got = RetryAfterSeconds(slow, &header);
    EXPECT_EQ(got, r.seconds) << '"' << r.header << '"';
    // The first throttled retry waits 500 ms of backoff plus what the
    // header adds.
    EXPECT_EQ(RetryDelay(0, true, got, low), milliseconds(500) + seconds(got.value_or(0)))
        << '"' << r.header << '"';
  }
  // The delay holds the bound itself, whoever computed the seconds.
  EXPECT_EQ(RetryDelay(0, true, int64_t{999999999999}, low),
            milliseconds(500) + seconds(kMaxRetryAfterSeconds));
  EXPECT_EQ(RetryDelay(0, true, int64_t{-5}, low), milliseconds(500));
  EXPECT_LE(RetryDelay(100, true, int64_t{1} << 62, [](uint64_t b) { return b - 1; }),
            seconds(300 + kMaxRetryAfterSeconds));
}

TEST(Send, RetriesUpToTheRetryCount) {
  struct Case {
    int retries;
    std::string code;
    int status;
    size_t sends;
  };
  const Case cases[] = {
      {0, "InternalError", 500, 1},  {3, "InternalError", 500, 4}, {1, "SlowDown", 503, 2},
      {5, "ExpiredToken", 400, 1},   {5, "AccessDenied", 403, 1},
  };
  for (const Case& c : cases) {
    FakeClient http([&](const RecordedRequest&) {
      return CannedReply{.status = c.status, .body = ErrorDoc(c.code, "m")};
    });
    LoopHarness h(&http);
    auto client = OpenWith(&h, &http, c.retries);
    Error err = Get(h, *client);
    EXPECT_EQ(err.code(), c.code);
    EXPECT_EQ(http.requests().size(), c.sends) << c.code << " retries " << c.retries;
  }
}

TEST(Send, SucceedsAfterTransientFailures) {
  std::atomic<int> n{0};
  FakeClient http([&](const RecordedRequest&) {
    if (n++ < 2) {
      CannedReply r;
      r.fail = net::TransportError::Kind::kReset;
      return r;
    }
    return CannedReply{.status = 200, .reason = "OK"};
  });
  std::vector<std::string> debug;
  std::map<std::string, std::string> env = BaseEnv();
  env["AWS_REGION"] = "us-east-1";
  ClientOptions o;
  o.env = FixedEnv(env);
  o.http = &http;
  LoopHarness h(&http);
  h.Wire(&o);
  o.random_below = [](uint64_t) { return 0; };
  o.debug_log = [&](std::string line) { debug.push_back(std::move(line)); };
  auto client = *NewBucketClient(Context(), o, "bucket");
  EXPECT_TRUE(Get(h, *client).ok());
  EXPECT_EQ(http.requests().size(), 3u);
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(debug[0],
            "retryable error: RequestError: send request failed\ncaused by: connection reset by "
            "peer");
}

TEST(Send, CancellingEndsTheWaitAtOnce) {
  FakeClient http([&](const RecordedRequest&) {
    return CannedReply{.status = 503, .headers = {{"Retry-After", "3600"}}, .body = ErrorDoc("SlowDown", "slow")};
  });
  LoopHarness h(&http);
  auto client = OpenWith(&h, &http, 10);
  Context ctx;
  S3Request req;
  req.key = "k";
  S3Call call;
  testing::CallOwner owner;
  h.loop_.Post([&] { call.Start(ctx, *client, req, &owner); });
  h.loop_.RunPending();
  // The first attempt failed and the retry waits an hour on its timer.
  ASSERT_FALSE(owner.done);
  EXPECT_TRUE(h.loop_.has_timers());
  // Cancelled from another thread: the wait ends without the clock moving.
  std::thread([&] { ctx.Cancel(); }).join();
  h.loop_.RunPending();
  ASSERT_TRUE(owner.done);
  EXPECT_FALSE(h.loop_.has_timers());
  const Error& err = owner.err;
  EXPECT_EQ(err.code(), "RequestCanceled");
  EXPECT_EQ(err.message(), "RequestCanceled: request context canceled\ncaused by: context canceled");
  EXPECT_EQ(http.requests().size(), 1u);
}

TEST(Send, ExpiredCredentialsAreFetchedAgain) {
  FakeClient http([&](const RecordedRequest&) {
    return CannedReply{.status = 400, .body = ErrorDoc("ExpiredToken", "expired")};
  });
  int fetched = 0;
  BucketClient::Settings s;
  s.bucket = "bucket";
  s.region = "us-east-1";
  s.endpoint = *ResolveEndpoint("", "us-east-1", false, "bucket");
  s.retry_count = 10;
  s.credentials = std::make_shared<CredentialCache>([&](const Context&) -> Result<Credentials> {
    ++fetched;
    return Credentials{"AK", "SK", "", "test"};
  });
  s.hooks.http = &http;
  LoopHarness h(&http);
  h.Wire(&s.hooks);
  BucketClient client(s);
  EXPECT_EQ(Get(h, client).code(), "ExpiredToken");
  EXPECT_EQ(Get(h, client).code(), "ExpiredToken");
  EXPECT_EQ(http.requests().size(), 2u);
  EXPECT_EQ(fetched, 2);
}

TEST(Send, ErrorTextForms) {
  struct Case {
    const char* name;
    std::string method;
    CannedReply reply;
    std::string text;
  };
  const Case cases[] = {
      {"error document", "GET",
       CannedReply{.status = 404, .reason = "Not Found", .headers = {{"x-amz-request-id", "R1"}, {"x-amz-id-2", "H1"}}, .body = ErrorDoc("NoSuchKey", "The specified key does not exist.")},
       "NoSuchKey: The specified key does not exist.\n\tstatus code: 404, request id: R1, host "
       "id: H1"},
      {"HEAD without body", "HEAD",
       CannedReply{.status = 404, .reason = "Not Found", .headers = {{"x-amz-request-id", "R2"}, {"x-amz-id-2", "H2"}}},
       "NotFound: Not Found\n\tstatus code: 404, request id: R2, host id: H2"},
      {"reason phrase missing", "HEAD", CannedReply{.status = 403},
       "Forbidden: Forbidden\n\tstatus code: 403, request id: , host id: "},
      {"wrong region", "GET",
       CannedReply{.status = 301, .reason = "Moved Permanently", .headers = {{"x-amz-bucket-region", "eu-west-1"}}, .body = ErrorDoc("PermanentRedirect", "x")},
       "BucketRegionError: incorrect region, the bucket is not in 'us-east-1' region at endpoint "
       "'', bucket is in 'eu-west-1' region\n\tstatus code: 301, request id: , host id: "},
      {"unreadable error document", "GET",
       CannedReply{.status = 500, .reason = "Internal Server Error", .body = "<html>oops"},
       "SerializationError: failed to unmarshal error message\n\tstatus code: 500, request id: , "
       "host id: \ncaused by: "},
      {"no reply", "GET", CannedReply{.status = 0, .fail = net::TransportError::Kind::kRefused},
       "RequestError: send request failed\ncaused by: connection refused"},
  };
  for (const Case& c : cases) {
    FakeClient http([&](const RecordedRequest&) { return c.reply; });
    LoopHarness h(&http);
    auto client = OpenWith(&h, &http, 0);
    S3Request req;
    req.method = c.method;
    req.key = "k";
    Error err = RunCall(h, *client, req);
    // The parser's own wording after "caused by: " is not ours to fix.
    EXPECT_EQ(err.message().substr(0, c.text.size()), c.text) << c.name;
  }
}

// A store that sends the head of `status` and then a body without end, in
// pieces of 64 KiB, one per turn of its loop, until the owner refuses one.
// It gives up on its own after 64 MiB (and ends the request well), so a
// client that reads on fails its test instead of hanging it.
class EndlessBody final : public net::AsyncClient {
 public:
  EndlessBody(Loop* loop, int status, std::string reason)
      : loop_(loop), status_(status), reason_(std::move(reason)) {}
  net::RequestId Start(const Context&, const net::Request&, net::Response* resp,
                       net::RequestCallbacks* cb) override {
    ++requests;
    loop_->Post([this, resp, cb] {
      *resp = net::Response();
      resp->status = status_;
      resp->reason = reason_;
      resp->headers = {{"x-amz-request-id", "R"}, {"x-amz-id-2", "H"}};
      if (Error err = cb->OnHead(*resp)) return cb->OnDone(err);
      Piece(resp, cb, 0);
    });
    return static_cast<net::RequestId>(requests.load());
  }
  void Resume(net::RequestId) override {}
  void Cancel(net::RequestId) override {}
  Loop& loop() override { return *loop_; }

  std::atomic<int> requests{0};
  std::atomic<size_t> read{0};  // bytes the owner took, all requests

 private:
  void Piece(net::Response* resp, net::RequestCallbacks* cb, size_t sent) {
    if (sent >= (size_t{64} << 20)) {
      read += sent;
      return cb->OnDone(Error());
    }
    const std::string piece(64 << 10, status_ >= 300 ? '<' : ' ');
    Result<net::Flow> flow = cb->OnBody(*resp, piece);
    if (!flow.ok()) {
      read += sent;
      return cb->OnDone(flow.error());
    }
    loop_->Post([this, resp, cb, sent, n = piece.size()] { Piece(resp, cb, sent + n); });
  }

  Loop* loop_;
  int status_;
  std::string reason_;
};

TEST(Send, EndlessBodiesEndAtTheirCap) {
  struct Case {
    const char* name;
    int status;
    const char* reason;
    bool body_reader;       // the caller reads a 2xx body
    bool may_be_error;      // a 2xx that may be an error document
    int retries;
    const char* text;       // the error's text
    int requests;
  };
  const Case cases[] = {
      {"error reply to a GET", 403, "Forbidden", true, false, 2,
       "Forbidden: reply body larger than 1048576 bytes\n\tstatus code: 403, request id: R, "
       "host id: H",
       1},
      {"error reply retried by its status", 500, "Internal Server Error", true, false, 2,
       "InternalServerError: reply body larger than 1048576 bytes\n\tstatus code: 500, "
       "request id: R, host id: H",
       3},
      {"2xx without a body reader", 200, "OK", false, false, 2,
       "SerializationError: reply body larger than 65536 bytes\n\tstatus code: 200, request id: "
       "R, host id: H",
       1},
      {"2xx that may be an error document", 200, "OK", false, true, 2,
       "SerializationError: reply body larger than 1048576 bytes\n\tstatus code: 200, request "
       "id: R, host id: H",
       1},
  };
  for (const Case& c : cases) {
    FakeClient unused;
    LoopHarness h(&unused);
    EndlessBody http(&h.loop_, c.status, c.reason);
    std::map<std::string, std::string> env = BaseEnv();
    env["AWS_REGION"] = "us-east-1";
    ClientOptions o;
    o.retry_count = c.retries;
    o.env = FixedEnv(env);
    o.async = &http;
    o.offload = &h.offload;
    o.random_below = [](uint64_t) { return 0; };
    auto client = *NewBucketClient(Context(), o, "bucket");
    S3Request req;
    req.key = "k";
    req.ok_reply_may_be_error = c.may_be_error;
    // The owner's reader counts what reaches it.
    struct Reader final : S3Call::Owner {
      Result<net::Flow> OnReplyBody(const net::Response&, std::string_view chunk) override {
        taken += chunk.size();
        return net::Flow::kGo;
      }
      void OnDone(const Error& e) override {
        err = e;
        done = true;
      }
      size_t taken = 0;
      bool done = false;
      Error err;
    } reader;
    req.read_body = c.body_reader;
    S3Call call;
    h.loop_.Post([&] { call.Start(Context(), *client, req, &reader); });
    ASSERT_TRUE(h.RunUntil([&] { return reader.done; })) << c.name;
    const Error& err = reader.err;
    const size_t taken = reader.taken;
    EXPECT_EQ(err.message(), c.text) << c.name;
    EXPECT_EQ(StatusCode(err), c.status) << c.name;
    EXPECT_EQ(http.requests.load(), c.requests) << c.name;
    EXPECT_LE(http.read.load(), static_cast<size_t>(c.requests) * kMaxReplyDocument) << c.name;
    EXPECT_EQ(taken, 0u) << c.name;
  }
}

TEST(Send, DiscardedBodyWithinItsCapIsNoFailure) {
  FakeClient http([&](const RecordedRequest&) {
    return CannedReply{.status = 200, .body = std::string(net::kMaxDiscardedBody, ' ')};
  });
  LoopHarness h(&http);
  auto client = OpenWith(&h, &http, 0);
  EXPECT_TRUE(Get(h, *client).ok());
}

TEST(Send, MissingCredentialsFailEveryRequest) {
  FakeClient http([&](const RecordedRequest&) { return CannedReply{}; });
  LoopHarness h(&http);
  auto client =
      OpenWith(&h, &http, 3, {{"HOME", "/nonexistent"}, {"AWS_EC2_METADATA_DISABLED", "true"}});
  Error err = Get(h, *client);
  EXPECT_EQ(err.code(), "NoCredentialProviders");
  EXPECT_EQ(err.message(),
            "NoCredentialProviders: no valid providers in chain. Deprecated.\n\tFor verbose "
            "messaging see aws.Config.CredentialsChainVerboseErrors");
  EXPECT_TRUE(http.requests().empty());
}

TEST(Send, HeadersOfABody) {
  FakeClient http([&](const RecordedRequest&) { return CannedReply{}; });
  std::map<std::string, std::string> env = BaseEnv();
  env["AWS_EXECUTION_ENV"] = "CI";
  env["AWS_SESSION_TOKEN"] = "TOK";
  LoopHarness h(&http);
  auto client = OpenWith(&h, &http, 0, env);
  for (size_t size : {size_t{5}, size_t{2 * 1024 * 1024 - 1}, size_t{2 * 1024 * 1024}}) {
    S3Request req;
    req.method = "PUT";
    req.key = "k";
    req.body = std::string(size, 'x');
    req.transfer_manager = true;
    ASSERT_TRUE(RunCall(h, *client, req).ok());
  }
  std::vector<RecordedRequest> sent = http.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(*sent[0].Header("Content-Md5"), "+w4ix5rHVnnpiB5roYOzVA==");  // md5("xxxxx")
  EXPECT_EQ(*sent[0].Header("X-Amz-Content-Sha256"),
            "eaf16bc07968e013f3f94ab1342472434a39fc3475f11cf341a6c3965974f8e9");
  EXPECT_EQ(*sent[0].Header("X-Amz-Security-Token"), "TOK");
  EXPECT_NE(sent[0].user_agent.find("exec-env/CI"), std::string::npos);
  EXPECT_NE(sent[0].user_agent.find("S3Manager"), std::string::npos);
  EXPECT_FALSE(sent[0].expect_continue);
  EXPECT_FALSE(sent[1].expect_continue);
  EXPECT_TRUE(sent[2].expect_continue);
}

TEST(ErrorCodes, FoundInsideAMultipartFailure) {
  Error part = RequestCanceled();
  Error mp = Error::WithCode("MultipartUpload", "MultipartUpload: upload multipart failed", part);
  EXPECT_TRUE(HasCode(mp, "RequestCanceled"));
  EXPECT_TRUE(HasCode(mp, "MultipartUpload"));
  // ErrorCode gives the outermost code, whereas HasCode also searches the causes. To find a
  // cancelled part inside a failed upload, callers need HasCode.
  EXPECT_EQ(ErrorCode(mp), "MultipartUpload");
  EXPECT_FALSE(HasCode(Error::New("plain"), "RequestCanceled"));
}

}  // namespace
}  // namespace corvane::s3

namespace corvane::s3 {
namespace {

TEST(Send, CredentialsAreFetchedOnceAwayFromTheLoopForAllWhoWait) {
  FakeClient http([&](const RecordedRequest&) { return CannedReply{.status = 200}; });
  testing::FakeLoopHarness h(&http);
  std::atomic<int> fetched{0};
  std::atomic<bool> on_loop{false};
  BucketClient::Settings s;
  s.bucket = "bucket";
  s.region = "us-east-1";
  s.endpoint = *ResolveEndpoint("", "us-east-1", false, "bucket");
  s.credentials = std::make_shared<CredentialCache>([&](const Context&) -> Result<Credentials> {
    ++fetched;
    if (h.loop().InLoopThread()) on_loop = true;
    // A slow source (a credential process, STS): every request waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Credentials{"AK", "SK", "", "test"};
  });
  s.hooks.http = &http;
  h.Wire(&s.hooks);
  BucketClient client(s);
  constexpr int kCalls = 20;
  S3Request req;
  req.key = "k";
  std::vector<std::unique_ptr<S3Call>> calls;
  std::vector<testing::CallOwner> owners(kCalls);
  for (int i = 0; i < kCalls; ++i) calls.push_back(std::make_unique<S3Call>());
  h.loop().Post([&] {
    for (int i = 0; i < kCalls; ++i) calls[i]->Start(Context(), client, req, &owners[i]);
  });
  ASSERT_TRUE(h.RunUntil([&] {
    for (const auto& o : owners) {
      if (!o.done) return false;
    }
    return true;
  }));
  for (const auto& o : owners) EXPECT_TRUE(o.err.ok()) << o.err.message();
  EXPECT_EQ(fetched.load(), 1);
  EXPECT_FALSE(on_loop.load());
  EXPECT_EQ(http.requests().size(), static_cast<size_t>(kCalls));
}

}  // namespace
}  // namespace corvane::s3
