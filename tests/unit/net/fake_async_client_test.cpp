// The fake asynchronous client that the state machines of the transfers are
// tested with, on a manual loop: it must keep the real client's contract
// (the order of the callbacks, pauses in both directions, cancellation, the
// idle limit on the loop's clock, a body started over) or tests built on it
// would pass against behaviour the program never sees.
#include "fake_async_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "manual_loop.h"

namespace corvane::net::testing {
namespace {

using namespace std::chrono_literals;
using corvane::testing::ManualLoop;

// Records the callbacks in order as letters: H(ead), B(ody), P(ull),
// R(ewind), D(one).
class Trace final : public RequestCallbacks {
 public:
  std::string events;
  std::string body;
  Error error;
  // Stays set until a test clears it, so while it is true each OnBody call takes one chunk and
  // pauses again.
  bool pause_body = false;
  bool pause_pull_once = false;
  std::string upload;
  size_t upload_pos = 0;

  Error OnHead(const Response&) override {
    events += 'H';
    return Error();
  }
  Result<Flow> OnBody(const Response&, std::string_view chunk) override {
    events += 'B';
    body.append(chunk);
    // The chunk is appended before the pause is returned, so it counts as taken: after Resume the
    // next chunk must come, not the same one again.
    return pause_body ? Flow::kPause : Flow::kGo;
  }
  Result<Pull> OnPull(char* buf, size_t cap) override {
    events += 'P';
    if (pause_pull_once) {
      // Cleared before returning, so the pull that follows Resume delivers bytes instead of
      // pausing again.
      pause_pull_once = false;
      return Pull::Paused();
    }
    // Once upload_pos has reached the end this is 0, and Pull::Bytes(0) is how the end of the body
    // is told; that last call adds a P of its own to the trace.
    const size_t n = std::min(cap, upload.size() - upload_pos);
    std::memcpy(buf, upload.data() + upload_pos, n);
    upload_pos += n;
    return Pull::Bytes(n);
  }
  bool OnRewind() override {
    events += 'R';
    // Without this the second pass would begin at the end of the upload and send an empty body.
    upload_pos = 0;
    return true;
  }
  void OnDone(const Error& err) override {
    events += 'D';
    error = err;
  }
};

class FakeAsync : public ::testing::Test {
 protected:
  // Declared before the client, which holds its address: members are destroyed in reverse order,
  // so the loop outlives the client.
  ManualLoop loop;
  FakeAsyncClient client{&loop};
  Request req;
  Response resp;
  Trace trace;
};

TEST_F(FakeAsync, AReplyGoesHeadThenChunksThenDoneAndNothingInsideStart) {
  CannedReply r = Reply(200, "abcdefgh");
  // Eight bytes in threes arrive as "abc", "def" and "gh", hence the three Bs below.
  r.chunk = 3;
  client.Route("GET", "http://s/k", r);
  req.url = "http://s/k";
  client.Start(Context(), req, &resp, &trace);
  EXPECT_EQ(trace.events, "");
  loop.RunPending();
  EXPECT_EQ(trace.events, "HBBBD");
  EXPECT_EQ(trace.body, "abcdefgh");
  EXPECT_TRUE(trace.error.ok());
  EXPECT_EQ(resp.content_length, 8);
  EXPECT_EQ(client.open(), 0u);
}

TEST_F(FakeAsync, APausedBodyWaitsForResume) {
  CannedReply r = Reply(200, "abcdef");
  r.chunk = 2;
  client.Enqueue(r);
  req.url = "http://s/k";
  trace.pause_body = true;
  const RequestId id = client.Start(Context(), req, &resp, &trace);
  loop.RunPending();
  EXPECT_EQ(trace.events, "HB");
  loop.Advance(1h);  // a pause is no idle time-out
  EXPECT_EQ(trace.events, "HB");
  // pause_body is still true, so this resume lets one more chunk through and the body stops again:
  // HB becomes HBB. Clearing the flag before the next resume lets the third chunk and the end
  // follow.
  client.Resume(id);
  loop.RunPending();
  EXPECT_EQ(trace.events, "HBB");
  trace.pause_body = false;
  client.Resume(id);
  loop.RunPending();
  EXPECT_EQ(trace.events, "HBBBD");
  EXPECT_EQ(trace.body, "abcdef");
}

TEST_F(FakeAsync, AStreamedBodyIsPulledWholeWithPausesAndRecorded) {
  req.method = "PUT";
  req.url = "http://s/k";
  req.pull_body = true;
  trace.upload = std::string(40000, 'u');
  req.body_length = 40000;
  // The paused pull leaves a P without giving bytes. After Resume the 40000 bytes go as 16384,
  // 16384 and 7232, then 0 for the end: five Ps in all.
  trace.pause_pull_once = true;
  const RequestId id = client.Start(Context(), req, &resp, &trace);
  loop.RunPending();
  EXPECT_EQ(trace.events, "P");
  client.Resume(id);
  loop.RunPending();
  // 16 KiB at a time, then the end, then the reply (a 404: no route).
  EXPECT_EQ(trace.events, "PPPPPHBD");
  ASSERT_EQ(client.request_count(), 1u);
  EXPECT_EQ(client.requests()[0].body, trace.upload);
  EXPECT_EQ(resp.status, 404);
}

TEST_F(FakeAsync, AResendRewindsTheBodyAndRecordsItOnce) {
  AsyncReply r = Reply(200, "ok");
  r.resend = true;
  client.Enqueue(r);
  req.method = "PUT";
  req.url = "http://s/k";
  req.pull_body = true;
  trace.upload = "payload";
  req.body_length = 7;
  client.Start(Context(), req, &resp, &trace);
  loop.RunPending();
  // Each pass takes two pulls, 7 bytes and then 0, with the rewind between them. The recorded body
  // must hold the second pass alone, not "payloadpayload".
  EXPECT_EQ(trace.events, "PPRPPHBD");
  EXPECT_EQ(client.requests()[0].body, "payload");
  EXPECT_TRUE(trace.error.ok());
}

TEST_F(FakeAsync, FailuresCutsAndStallsEndAsTheRealClientsDo) {
  struct Case {
    const char* name;
    AsyncReply reply;
    std::string events;
    std::string message;
  };
  AsyncReply cut = Reply(200, "abcdef");
  // The head and the first two of six bytes arrive before the failure, so OnDone brings an error
  // after a B, and callers must not take a received chunk for success.
  cut.cut_at = 2;
  AsyncReply stall = Reply(200, "late");
  stall.stall = true;
  std::vector<Case> cases = {
      {"refused", Failure(TransportError::Kind::kRefused), "D", "connection refused"},
      {"cut", cut, "HBD", "unexpected EOF"},
      {"stall", stall, "D", "connection timed out"},
  };
  for (Case& c : cases) {
    // Fresh for each case, so that letters from one request do not run into the next.
    Trace t;
    Request r;
    r.url = "http://s/k";
    r.idle_timeout = 60s;
    Response out;
    client.Enqueue(c.reply);
    client.Start(Context(), r, &out, &t);
    loop.RunPending();
    // Together with the one second below this makes exactly the 60s idle limit. The refused and
    // cut requests have ended by now, so the clock matters to the stalled one alone.
    loop.Advance(59s);
    if (std::string(c.name) == "stall") {
      EXPECT_EQ(t.events, "") << "a stalled request ends only at its idle limit";
    }
    loop.Advance(1s);
    EXPECT_EQ(t.events, c.events) << c.name;
    EXPECT_EQ(t.error.message(), c.message) << c.name;
    ASSERT_NE(t.error.As<TransportError>(), nullptr) << c.name;
  }
}

TEST_F(FakeAsync, CancellationEndsAHeldRequestAtOnce) {
  AsyncReply held = Reply(200, "later");
  // A held request stays open without any callback, not even OnHead, until it is cancelled or
  // Release is called.
  held.hold = true;
  client.Route("GET", "http://s/held", held);
  req.url = "http://s/held";
  Context ctx = Context().WithCancel();
  client.Start(ctx, req, &resp, &trace);
  Trace other;
  Response other_resp;
  const RequestId other_id = client.Start(Context(), req, &other_resp, &other);
  loop.RunPending();
  EXPECT_EQ(client.open(), 2u);
  // The first request is ended through its context and the second through its id. Both must report
  // the same ContextCanceled error, so code that handles it need not know which way was used.
  ctx.Cancel();
  client.Cancel(other_id);
  loop.RunPending();
  EXPECT_EQ(trace.events, "D");
  EXPECT_TRUE(trace.error.Is(ContextCanceled()));
  EXPECT_TRUE(other.error.Is(ContextCanceled()));

  // A held request that nobody cancels goes on once released.
  Trace third;
  Response third_resp;
  client.Start(Context(), req, &third_resp, &third);
  loop.RunPending();
  EXPECT_EQ(third.events, "");
  client.Release();
  loop.RunPending();
  EXPECT_EQ(third.events, "HBD");
  EXPECT_EQ(third.body, "later");
}

}  // namespace
}  // namespace corvane::net::testing
