// The asynchronous client on libcurl against a real server
// (tests/fixtures/hop_server.py): hundreds of requests at once on one loop,
// the order of the callbacks, pauses in both directions with the owner
// resuming from another thread, cancellation mid-body from another thread,
// the idle limit (and that a pause does not count against it), a streamed
// body started over on a new connection, requests started from the end of
// the one before, and the client's end.
#include "net/curl_async.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hop_server.h"
#include "net/event_loop.h"
#include "net/loop_client.h"

namespace corvane::net {
namespace {

using namespace std::chrono_literals;
using testing::HopServer;

// The bytes hop_server.py sends for a route with "fill": n.
std::string Filled(size_t n) {
  // Byte i is i % 251, so offset 1000 holds 1000 - 3 * 251 = 247. As 251 is prime, the pattern
  // does not line up with power-of-two buffers, and a lost, repeated or swapped chunk shows up in
  // a comparison.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// Printable bytes for bodies sent to the server, whose log holds them as
// text.
std::string Printable(size_t n) {
  static const char kSet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
  std::string s(n, '\0');
  // The set has 63 characters and then its terminating NUL; the remainder by 63 keeps that NUL out
  // of the body.
  for (size_t i = 0; i < n; ++i) s[i] = kSet[i % 63];
  return s;
}

// One request's owner: what it saw, and what it does at each callback
// (by default: take everything, never pause). Its state is touched on the
// loop's thread; Wait and the results are read once OnDone has run.
class Owner : public RequestCallbacks {
 public:
  std::function<Result<Flow>(std::string_view)> on_body;
  std::function<Result<Pull>(char*, size_t)> on_pull;
  std::function<bool()> on_rewind;
  std::function<void(const Error&)> on_done;

  Error OnHead(const Response& head) override {
    // A second head, or a head after body bytes, is counted here rather than asserted, so the
    // test's own thread reports it once the request has ended.
    if (!body.empty() || heads > 0) ++out_of_order;
    ++heads;
    head_status = head.status;
    return Error();
  }
  Result<Flow> OnBody(const Response&, std::string_view chunk) override {
    if (heads != 1) ++out_of_order;
    ++chunks;
    // The chunk is stored before on_body decides, so a chunk answered with kPause counts as taken.
    // Were it handed over again after Resume, the body would come out too long.
    body.append(chunk);
    return on_body ? on_body(chunk) : Flow::kGo;
  }
  Result<Pull> OnPull(char* buf, size_t cap) override {
    return on_pull ? on_pull(buf, cap) : Pull::End();
  }
  // Without a handler the answer is false: the body cannot be started over.
  bool OnRewind() override { return on_rewind && on_rewind(); }
  void OnDone(const Error& err) override {
    // The hook runs before dones is raised and without mu_ held. Wait therefore cannot return
    // while the hook still uses the test's locals, and the hook may take locks of its own.
    if (on_done) on_done(err);
    std::lock_guard<std::mutex> lock(mu_);
    ++dones;
    error = err;
    // Notified with mu_ held: the waiting thread cannot leave Wait and destroy the Owner while cv_
    // is still in use here.
    cv_.notify_all();
  }

  // True once OnDone has run (with a bound that only catches a hang).
  bool Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate covers an OnDone that ran before Wait was called. Taking mu_ also makes the
    // plain fields written on the loop's thread visible to the caller.
    return cv_.wait_for(lock, 60s, [this] { return dones > 0; });
  }

  int heads = 0;
  int head_status = 0;
  int chunks = 0;
  int out_of_order = 0;
  std::string body;
  int dones = 0;
  Error error;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

class CurlAsync : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.up()) << "hop_server.py did not start";
    // Starts from an empty route table. A path without a route is still answered, with the body
    // "ok", which the tests on /step and /x count on.
    server.Routes(nlohmann::json::object());
    Result<std::unique_ptr<EventLoop>> made = EventLoop::Start();
    ASSERT_TRUE(made.ok()) << made.error().message();
    loop = std::move(made).value();
    client = std::make_unique<CurlAsyncClient>(loop.get());
  }
  void TearDown() override {
    // The client holds a bare pointer to the loop, so it has to go first. Where a test has already
    // reset the client, this does nothing.
    client.reset();
    loop.reset();
  }

  Request Get(const std::string& path) {
    Request r;
    r.url = server.http() + path;
    r.proxy_from_env = false;
    return r;
  }

  // Runs `fn` on the loop's thread and waits for it.
  void OnLoop(const std::function<void()>& fn) {
    // The posted task refers to these locals, so this function must not return before the task is
    // through with them. The flag is set and the notice given under mu, and the wait has no time
    // limit: a task that never runs hangs the test.
    std::mutex mu;
    std::condition_variable cv;
    bool ran = false;
    loop->Post([&] {
      fn();
      std::lock_guard<std::mutex> lock(mu);
      ran = true;
      cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return ran; });
  }

  HopServer server;
  std::unique_ptr<EventLoop> loop;
  std::unique_ptr<CurlAsyncClient> client;
};

TEST_F(CurlAsync, HundredsOfRequestsRunAtOnceOnOneLoop) {
  server.Routes({{"/obj", {{"status", 200}, {"fill", 3000}}}});
  constexpr int kRequests = 300;
  std::vector<Request> reqs(kRequests, Get("/obj"));
  std::vector<Response> resps(kRequests);
  // Sized once and never grown: Start is given pointers to the elements, and an Owner, holding a
  // mutex, could not be moved anyway.
  std::vector<Owner> owners(kRequests);
  // All 300 are started before the first wait, so they overlap instead of running one by one.
  for (int i = 0; i < kRequests; ++i) client->Start(Context(), reqs[i], &resps[i], &owners[i]);
  const std::string want = Filled(3000);
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(owners[i].Wait()) << i;
    ASSERT_TRUE(owners[i].error.ok()) << i << ": " << owners[i].error.message();
    EXPECT_EQ(resps[i].status, 200);
    EXPECT_EQ(owners[i].body, want) << i;
    EXPECT_EQ(owners[i].heads, 1);
    EXPECT_EQ(owners[i].out_of_order, 0);
  }
  EXPECT_EQ(server.Log().size(), static_cast<size_t>(kRequests));
}

TEST_F(CurlAsync, TheHeadComesOnceBeforeTheBodyAndARedirectNeverReachesTheOwner) {
  server.Routes({{"/start", {{"status", 302}, {"headers", {{"Location", "/next"}}},
                             {"body", "moved"}}},
                 {"/next", {{"status", 200}, {"body", "there"}}}});
  Request req = Get("/start");
  // Left unset, the 302 itself would be the reply.
  req.max_redirects = 5;
  Response resp;
  Owner owner;
  client->Start(Context(), req, &resp, &owner);
  ASSERT_TRUE(owner.Wait());
  ASSERT_TRUE(owner.error.ok()) << owner.error.message();
  EXPECT_EQ(owner.heads, 1);
  EXPECT_EQ(owner.head_status, 200);
  // The 302 carries a body of its own, "moved". Had it been passed on, the text would be
  // "movedthere", and a head for each hop would make heads 2.
  EXPECT_EQ(owner.body, "there");
  EXPECT_EQ(owner.out_of_order, 0);
  EXPECT_EQ(resp.effective_url, server.http() + "/next");
}

TEST_F(CurlAsync, ABodyPausedAfterEveryChunkArrivesWholeWhileTheOwnerResumesFromAnotherThread) {
  constexpr size_t kSize = 3 << 20;
  server.Routes({{"/big", {{"status", 200}, {"fill", kSize}}}});
  Request req = Get("/big");
  // 3 << 20 bytes in pieces of at most 64 << 10 make 48 pieces or more, so the check for more than
  // 10 chunks below leaves ample room.
  req.io_buffer = 64 << 10;
  Response resp;
  Owner owner;
  // A stand-in for the pool thread that writes each chunk, then resumes.
  std::mutex mu;
  std::condition_variable cv;
  int to_resume = 0;
  bool ended = false;
  int delivered_while_paused = 0;
  bool paused = false;
  owner.on_body = [&](std::string_view) -> Result<Flow> {
    std::lock_guard<std::mutex> lock(mu);
    // paused stays true from one chunk until the writer is about to resume, so a chunk that finds
    // it set was delivered without a Resume.
    if (paused) ++delivered_while_paused;
    paused = true;
    ++to_resume;
    cv.notify_one();
    return Flow::kPause;
  };
  owner.on_done = [&](const Error&) {
    std::lock_guard<std::mutex> lock(mu);
    ended = true;
    cv.notify_one();
  };
  // The id is complete before the writer thread is created, so that thread can read it without a
  // lock.
  const RequestId id = client->Start(Context(), req, &resp, &owner);
  std::thread writer([&] {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return to_resume > 0 || ended; });
      // The end is looked at before any resume still owed, so no Resume follows a request known to
      // have ended.
      if (ended) return;
      --to_resume;
      // Cleared before Resume, not after: the next chunk may reach on_body on the loop's thread
      // before Resume returns, and would be miscounted as delivered during a pause.
      paused = false;
      // on_body and on_done take the same mutex on the loop's thread, so it is let go around
      // Resume to keep the loop from being held up.
      lock.unlock();
      client->Resume(id);
      lock.lock();
    }
  });
  ASSERT_TRUE(owner.Wait());
  writer.join();
  ASSERT_TRUE(owner.error.ok()) << owner.error.message();
  EXPECT_EQ(delivered_while_paused, 0);
  EXPECT_GT(owner.chunks, 10);
  EXPECT_EQ(owner.body.size(), kSize);
  EXPECT_TRUE(owner.body == Filled(kSize)) << "the body arrived changed or out of order";
}

TEST_F(CurlAsync, AStreamedBodyWaitsWhilePausedForBytesThatAnotherThreadPrepares) {
  const std::string payload = Printable(300000);
  Request req = Get("/put");
  req.method = "PUT";
  req.pull_body = true;
  req.body_length = static_cast<int64_t>(payload.size());
  Response resp;
  Owner owner;
  // Bytes become ready 50000 at a time, made ready on another thread while
  // the request is paused.
  std::mutex mu;
  size_t sent = 0, ready = 0;
  int pauses = 0;
  std::vector<std::thread> readers;
  RequestId id = 0;
  // on_pull can run on the loop's thread before Start has returned and id is assigned. The reader
  // threads wait for this flag, which is set after id, so they never resume with the initial 0.
  std::atomic<bool> started{false};
  owner.on_pull = [&](char* buf, size_t cap) -> Result<Pull> {
    std::lock_guard<std::mutex> lock(mu);
    // Checked before the pause: at the end sent equals ready as well, and the other order would
    // pause once more with nothing left to prepare.
    if (sent == payload.size()) return Pull::End();
    if (sent == ready) {
      ++pauses;
      // The new thread blocks on mu until this callback returns, but its Resume may still come
      // before the loop has dealt with the Paused answer. A Resume lost in that gap would leave
      // the request waiting until Wait gives up.
      readers.emplace_back([&] {
        while (!started) std::this_thread::yield();
        {
          std::lock_guard<std::mutex> l(mu);
          ready = std::min(payload.size(), ready + 50000);
        }
        client->Resume(id);
      });
      return Pull::Paused();
    }
    // A batch may take several pulls: with cap at 16384, 50000 bytes would go out as three full
    // pulls and one of 848.
    const size_t n = std::min(cap, ready - sent);
    std::memcpy(buf, payload.data() + sent, n);
    sent += n;
    return Pull::Bytes(n);
  };
  id = client->Start(Context(), req, &resp, &owner);
  started = true;
  ASSERT_TRUE(owner.Wait());
  // OnDone has run, so no further on_pull can add to the vector while it is walked.
  for (std::thread& t : readers) t.join();
  ASSERT_TRUE(owner.error.ok()) << owner.error.message();
  EXPECT_EQ(resp.status, 200);
  // Pauses fall at 0, 50000, 100000, 150000, 200000 and 250000 bytes sent; at 300000 the body ends
  // instead.
  EXPECT_EQ(pauses, 6);
  nlohmann::json log = server.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0]["body"].get<std::string>() == payload) << "the server got another body";
}

TEST_F(CurlAsync, CancellingTheContextFromAnotherThreadEndsARequestMidBody) {
  server.Routes({{"/slow", {{"status", 200}, {"fill", 100000}, {"stall_after", 1000}}}});
  Request req = Get("/slow");
  Response resp;
  Owner owner;
  Context ctx = Context().WithCancel();
  // Holds the cancel back until a chunk has arrived, so it strikes in the middle of the body and
  // not before the head.
  std::atomic<bool> got_bytes{false};
  owner.on_body = [&](std::string_view) -> Result<Flow> {
    got_bytes = true;
    return Flow::kGo;
  };
  client->Start(ctx, req, &resp, &owner);
  std::thread canceller([&] {
    while (!got_bytes) std::this_thread::sleep_for(1ms);
    ctx.Cancel();
  });
  ASSERT_TRUE(owner.Wait());
  canceller.join();
  EXPECT_TRUE(owner.error.Is(ContextCanceled())) << owner.error.message();
  // The head was in before the cancel, so its status and the 1000 bytes sent before the stall
  // remain although the request failed.
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(owner.body, Filled(1000));
  server.Release();
}

TEST_F(CurlAsync, CancelEndsTheRequestItNamesAndNoOther) {
  server.Routes({{"/held", {{"status", 200}, {"body", "late"}, {"hold", true}}}});
  Request req = Get("/held");
  Response resp_a, resp_b;
  Owner a, b;
  const RequestId id_a = client->Start(Context(), req, &resp_a, &a);
  client->Start(Context(), req, &resp_b, &b);
  client->Cancel(id_a);
  ASSERT_TRUE(a.Wait());
  EXPECT_TRUE(a.error.Is(ContextCanceled())) << a.error.message();
  // Both replies are held until here, so b was still unanswered when a was cancelled, and its
  // success shows that the cancel did not reach it.
  server.Release();
  ASSERT_TRUE(b.Wait());
  EXPECT_TRUE(b.error.ok()) << b.error.message();
  EXPECT_EQ(b.body, "late");
  client->Cancel(id_a);  // ended already: nothing
}

TEST_F(CurlAsync, APeerThatStopsMidBodyEndsTheRequestAtTheIdleLimit) {
  server.Routes({{"/stall", {{"status", 200}, {"fill", 100000}, {"stall_after", 1000}}}});
  Request req = Get("/stall");
  req.idle_timeout = 1s;
  Response resp;
  Owner owner;
  client->Start(Context(), req, &resp, &owner);
  ASSERT_TRUE(owner.Wait());
  EXPECT_EQ(owner.error.message(), "connection timed out");
  const TransportError* t = owner.error.As<TransportError>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->kind, TransportError::Kind::kTimeout);
  // What came before the silence was delivered; the time-out does not take it back.
  EXPECT_EQ(owner.body.size(), 1000u);
  server.Release();
}

TEST_F(CurlAsync, APauseLongerThanTheIdleLimitIsNoTimeOut) {
  server.Routes({{"/obj", {{"status", 200}, {"fill", 200000}}}});
  Request req = Get("/obj");
  req.idle_timeout = 1s;
  Response resp;
  Owner owner;
  std::atomic<bool> paused{false};
  owner.on_body = [&](std::string_view) -> Result<Flow> {
    // exchange returns the old value: false for the first chunk, which pauses, and true for the
    // later ones, which go on.
    if (paused.exchange(true)) return Flow::kGo;
    return Flow::kPause;
  };
  const RequestId id = client->Start(Context(), req, &resp, &owner);
  while (!paused) std::this_thread::sleep_for(1ms);
  // Past the limit and a scan or two: the request is still ours to resume.
  std::this_thread::sleep_for(2500ms);
  client->Resume(id);
  ASSERT_TRUE(owner.Wait());
  ASSERT_TRUE(owner.error.ok()) << owner.error.message();
  EXPECT_TRUE(owner.body == Filled(200000));
}

TEST_F(CurlAsync, AStreamedBodyStartsOverWhenAKeptConnectionDiesUnderIt) {
  server.Routes({{"/put", {{"drop_reused", true}}}});
  {
    // Leaves an idle connection behind for the PUT to reuse; the drop_reused route acts on a
    // reused connection.
    Request warm = Get("/warm");
    Response resp;
    Owner owner;
    client->Start(Context(), warm, &resp, &owner);
    ASSERT_TRUE(owner.Wait());
    ASSERT_TRUE(owner.error.ok());
  }
  // Drops the /warm entry, so that the log below counts the two sendings of the PUT alone.
  server.ClearLog();
  const std::string payload = Printable(100000);
  size_t pos = 0;
  int starts_over = 0;
  Request put = Get("/put");
  put.method = "PUT";
  put.pull_body = true;
  put.body_length = static_cast<int64_t>(payload.size());
  Response resp;
  Owner owner;
  owner.on_pull = [&](char* buf, size_t cap) -> Result<Pull> {
    const size_t n = std::min(cap, payload.size() - pos);
    std::memcpy(buf, payload.data() + pos, n);
    pos += n;
    return Pull::Bytes(n);
  };
  owner.on_rewind = [&] {
    ++starts_over;
    // Without this, a second sending after a fully read body would find payload.size() - pos at 0
    // and have no bytes to give.
    pos = 0;
    return true;
  };
  client->Start(Context(), put, &resp, &owner);
  ASSERT_TRUE(owner.Wait());
  if (!owner.error.ok()) {
    // Where the connection's end shows while the body is still going out
    // (Windows), the request fails as a broken connection, worth another try.
    const TransportError* t = owner.error.As<TransportError>();
    ASSERT_NE(t, nullptr) << owner.error.message();
    EXPECT_TRUE(t->temporary()) << owner.error.message();
    return;
  }
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(starts_over, 1);
  nlohmann::json log = server.Log();
  ASSERT_EQ(log.size(), 2u) << log.dump();
  for (const auto& entry : log) EXPECT_TRUE(entry["body"].get<std::string>() == payload);
  EXPECT_NE(log[0]["peer"], log[1]["peer"]);
}

// The next request of a chain starts from the OnDone of the one before, as a
// transfer's steps do: each takes the connection the one before left.
class Chain final : public RequestCallbacks {
 public:
  Chain(AsyncClient* client, Request req, int steps) : client_(client), req_(std::move(req)), left_(steps) {}
  // Called first from the test's thread and then from OnDone on the loop's thread. req_ and resp_
  // serve every step, which works because a step starts only when the one before has ended.
  void Go() { client_->Start(Context(), req_, &resp_, this); }
  Result<Flow> OnBody(const Response&, std::string_view chunk) override {
    body_.append(chunk);
    return Flow::kGo;
  }
  void OnDone(const Error& err) override {
    if (err || body_ != "ok") {
      Finish(err ? err : Error::New("body " + body_));
      return;
    }
    // Must come before Go: the next reply is appended to body_, and "okok" would fail the
    // comparison above.
    body_.clear();
    // The step just ended is counted here, so a chain of 20 sends 20 requests: one from the test
    // and 19 from OnDone.
    if (--left_ > 0) {
      Go();
      return;
    }
    Finish(Error());
  }
  Error Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, 60s, [this] { return finished_; });
    // Still under the lock, this tells a chain that ended from a wait that ran out after 60
    // seconds.
    return finished_ ? err_ : Error::New("the chain did not end");
  }

 private:
  void Finish(Error err) {
    std::lock_guard<std::mutex> lock(mu_);
    err_ = std::move(err);
    finished_ = true;
    // The chain's last step, done under mu_: once Wait returns, the test may destroy the object.
    cv_.notify_all();
  }
  AsyncClient* client_;
  Request req_;
  Response resp_;
  std::string body_;
  int left_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;
  Error err_;
};

TEST_F(CurlAsync, RequestsStartedFromTheEndOfTheOneBeforeReuseItsConnection) {
  Chain chain(client.get(), Get("/step"), 20);
  chain.Go();
  ASSERT_TRUE(chain.Wait().ok());
  std::set<int> peers;
  for (const nlohmann::json& e : server.Log()) peers.insert(e["peer"].get<int>());
  EXPECT_EQ(server.Log().size(), 20u);
  // Each log entry names its connection's peer. If the connection were not yet free when OnDone
  // runs, the next step would open another and the set would hold more than one.
  EXPECT_EQ(peers.size(), 1u);
}

TEST_F(CurlAsync, OnDoneNeverRunsInsideStart) {
  Request req = Get("/x");
  Context cancelled = Context().WithCancel();
  // Cancelled before it starts, the request can fail at once, which is the case where an OnDone
  // from within Start would be most likely.
  cancelled.Cancel();
  Response resp;
  Owner owner;
  // Start is called on the loop's thread, where OnDone runs too, so a plain bool is enough and an
  // OnDone nested in Start would see it true.
  bool inside_start = false;
  owner.on_done = [&](const Error&) { EXPECT_FALSE(inside_start); };
  OnLoop([&] {
    inside_start = true;
    client->Start(cancelled, req, &resp, &owner);
    inside_start = false;
  });
  ASSERT_TRUE(owner.Wait());
  EXPECT_TRUE(owner.error.Is(ContextCanceled()));
}

TEST_F(CurlAsync, AGraceThatRunsOutEndsTheRequest) {
  server.Routes({{"/held", {{"status", 200}, {"body", "late"}, {"hold", true}}}});
  Context run = Context().WithCancel();
  Context cleanup = run.WithGrace(200ms);
  Request req = Get("/held");
  Response resp;
  Owner owner;
  client->Start(cleanup, req, &resp, &owner);
  while (server.Log().empty()) std::this_thread::sleep_for(5ms);
  // The request has reached the server by now, and its reply stays held until after the wait. The
  // end therefore has to come from the context, once the 200 ms that cleanup keeps after run is
  // cancelled have passed.
  run.Cancel();
  ASSERT_TRUE(owner.Wait());
  EXPECT_TRUE(owner.error.Is(ContextCanceled())) << owner.error.message();
  server.Release();
}

TEST_F(CurlAsync, TheClientsEndCancelsWhatStillRuns) {
  server.Routes({{"/held", {{"status", 200}, {"body", "late"}, {"hold", true}}}});
  Request req = Get("/held");
  Response resp;
  Owner owner;
  client->Start(Context(), req, &resp, &owner);
  while (server.Log().empty()) std::this_thread::sleep_for(5ms);
  // The request is in flight and its reply held. Destroying the client must still bring the owner
  // its OnDone, or the wait below would run out.
  client.reset();
  ASSERT_TRUE(owner.Wait());
  EXPECT_TRUE(owner.error.Is(ContextCanceled())) << owner.error.message();
  server.Release();
}

TEST_F(CurlAsync, ABlockingRequestOnTheLoopsOwnThreadFailsInsteadOfWaiting) {
  // Borrows the fixture's client; as a local it is gone before TearDown resets that client.
  LoopClient blocking({client.get()});
  Error err;
  OnLoop([&] {
    Response resp;
    // Waiting here would block the thread that has to move the request along, so the call could
    // not finish. err can be read afterwards because OnLoop returns only when this task has run.
    err = blocking.Do(Context(), Get("/x"), &resp, nullptr);
  });
  EXPECT_EQ(err.message(), "a blocking HTTP request on an HTTP loop's own thread");
  // From any other thread it goes through.
  Response resp;
  std::string body;
  ASSERT_TRUE(Collect(blocking, Context(), Get("/x"), &resp, &body, 100).ok());
  EXPECT_EQ(body, "ok");
}

}  // namespace
}  // namespace corvane::net
