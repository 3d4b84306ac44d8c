/*
 * Plays scripted replies as a small state machine per request, run on the loop's thread. Start
 * posts Begin, which records the request and makes its Open; RunStep acts on the step reached, and
 * Pull, AnswerHead and Body post the next one as a new task, so other requests can run in between.
 * End drops the Open and then reports OnDone. Routes, queue and recorded requests are shared
 * between threads under mu; the open requests belong to the loop thread and have no lock.
 */
#include "fake_async_client.h"

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <stop_token>
#include <unordered_map>

namespace corvane::net::testing {

struct FakeAsyncClient::Impl : std::enable_shared_from_this<Impl> {
  // kPull leads to kAnswer and that to kBody. kHeld goes back to kAnswer through Release; kStalled
  // waits for the idle timer, a cancellation or Close.
  enum class Step { kPull, kAnswer, kHeld, kStalled, kBody };

  // Runs on whichever thread cancels the context, so it posts the cancellation and leaves the open
  // map to the loop thread.
  struct StopFn {
    Impl* impl;
    RequestId id;
    void operator()() const { impl->PostCancel(id); }
  };

  struct Open {
    explicit Open(Impl* impl) : idle([impl, this] { impl->End(this, TransportFailure(TransportError::Kind::kTimeout)); }) {}
    RequestId id = 0;
    std::optional<Context> ctx;
    const Request* req = nullptr;
    Response* resp = nullptr;
    RequestCallbacks* cb = nullptr;
    // An index, as a pointer into the vector would dangle once later requests make it grow.
    size_t record = 0;  // its entry in `sent`
    Step step = Step::kPull;
    bool paused = false;
    bool rewound = false;
    bool answered = false;
    AsyncReply reply;
    std::string_view body;  // what of the reply's body goes out
    size_t offset = 0;      // sent of it so far
    std::optional<std::stop_callback<StopFn>> stop;
    Timer idle;
  };

  Impl(Loop* l, Handler h) : loop(l), handler(std::move(h)) {}

  Loop* loop;
  Handler handler;
  const FakeClient* backing = nullptr;
  std::function<void(const RecordedRequest&, AsyncReply*)> shape;
  std::atomic<RequestId> next_id{1};

  mutable std::mutex mu;
  std::map<std::pair<std::string, std::string>, AsyncReply> routes;  // guarded by mu
  std::deque<AsyncReply> queue;                                      // guarded by mu
  std::vector<RecordedRequest> sent;                                 // guarded by mu

  // The loop thread's.
  std::unordered_map<RequestId, std::unique_ptr<Open>> open;
  bool closed = false;

  // Works on a copy of the record, with mu released before the handler or shape runs: either may
  // call requests(), which locks mu itself. Choose may use up a queue entry, so callers ask once
  // per request and note it in answered.
  AsyncReply Answer(size_t record) {
    RecordedRequest r;
    {
      std::lock_guard<std::mutex> lock(mu);
      r = sent[record];
    }
    AsyncReply reply = Choose(r);
    if (shape) shape(r, &reply);
    return reply;
  }

  // Order of choice: the backing client, a route, the queue if there is no handler, the handler,
  // then a 404. A route's reply is copied and serves again; a queued one is taken out, so two
  // entries answer two requests.
  AsyncReply Choose(const RecordedRequest& r) {
    if (backing) return backing->Serve(r);
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = routes.find({r.method, r.url});
      if (it != routes.end()) return it->second;
      if (!handler && !queue.empty()) {
        AsyncReply next = std::move(queue.front());
        queue.pop_front();
        return next;
      }
    }
    if (handler) return handler(r);
    CannedReply missing = Reply(404, "404 page not found\n");
    missing.reason = "Not Found";
    return missing;
  }

  // Carries the id, not the Open: the request may end before the task runs, and the step then
  // finds nothing to do.
  void PostStep(RequestId id) {
    loop->Post([self = shared_from_this(), id] { self->RunStep(id); });
  }

  void PostCancel(RequestId id) {
    loop->Post([self = shared_from_this(), id] {
      if (Open* o = self->Find(id)) self->End(o, ContextCanceled());
    });
  }

  Open* Find(RequestId id) {
    auto it = open.find(id);
    return it == open.end() ? nullptr : it->second.get();
  }

  void Begin(RequestId id, const Context& ctx, const Request& req, Response* resp,
             RequestCallbacks* cb) {
    if (closed) {
      cb->OnDone(ContextCanceled());
      return;
    }
    auto made = std::make_unique<Open>(this);
    Open* o = made.get();
    o->id = id;
    o->ctx.emplace(ctx);
    o->req = &req;
    o->resp = resp;
    o->cb = cb;
    *resp = Response();
    {
      std::lock_guard<std::mutex> lock(mu);
      o->record = sent.size();
      RecordedRequest r = Record(req);
      if (req.pull_body || req.body_source) r.body.clear();
      sent.push_back(std::move(r));
    }
    o->step = (req.pull_body || req.body_source) ? Step::kPull : Step::kAnswer;
    open.emplace(id, std::move(made));
    // Registered once the Open is in the map. If the context is already cancelled, StopFn runs
    // right here and posts; RunStep below ends the request first, and the posted task finds no
    // such id.
    o->stop.emplace(ctx.token(), StopFn{this, id});
    RunStep(id);
  }

  // Removes the request before OnDone, so the callback sees it as no longer open. o is destroyed
  // here, which is why cb is read first and callers return at once.
  void End(Open* o, Error err) {
    RequestCallbacks* cb = o->cb;
    auto it = open.find(o->id);
    std::unique_ptr<Open> gone = std::move(it->second);
    open.erase(it);
    gone.reset();  // its stop callback and timer with it
    cb->OnDone(err);
  }

  void RunStep(RequestId id) {
    Open* o = Find(id);
    if (o == nullptr || o->paused) return;
    if (o->ctx->cancelled()) return End(o, ContextCanceled());
    switch (o->step) {
      case Step::kPull: return Pull(o);
      case Step::kAnswer: return AnswerHead(o);
      case Step::kHeld:
      case Step::kStalled: return;
      case Step::kBody: return Body(o);
    }
  }

  void Pull(Open* o) {
    std::string piece(kPullPiece, '\0');
    Result<net::Pull> p = o->cb->OnPull(piece.data(), piece.size());
    if (!p.ok()) return End(o, p.error());
    if (p->paused) {
      o->paused = true;
      return;
    }
    if (p->bytes > 0) {
      std::lock_guard<std::mutex> lock(mu);
      sent[o->record].body.append(piece.data(), std::min(p->bytes, piece.size()));
      PostStep(o->id);
      return;
    }
    // The whole body: now the reply can be chosen, from all of the request.
    if (!o->answered) {
      o->reply = Answer(o->record);
      o->answered = true;
    }
    // A resend clears the recorded body and pulls it a second time. rewound limits this to one
    // round, and answered keeps the reply already chosen, so no second queue entry is used.
    if (o->reply.resend && !o->rewound) {
      o->rewound = true;
      if (!o->cb->OnRewind()) return End(o, TransportFailure(TransportError::Kind::kBroken));
      std::lock_guard<std::mutex> lock(mu);
      sent[o->record].body.clear();
      PostStep(o->id);
      return;
    }
    o->step = Step::kAnswer;
    PostStep(o->id);
  }

  void AnswerHead(Open* o) {
    if (!o->answered) {
      o->reply = Answer(o->record);
      o->answered = true;
    }
    const AsyncReply& reply = o->reply;
    // Tested before hold, so a reply with both stalls. With an idle limit of zero no timer is
    // armed, and a cancellation or Close has to end the request.
    if (reply.stall) {
      o->step = Step::kStalled;
      if (o->req->idle_timeout.count() > 0) loop->Arm(&o->idle, o->req->idle_timeout);
      return;
    }
    if (reply.hold) {
      o->step = Step::kHeld;
      return;
    }
    if (reply.fail) return End(o, TransportFailure(*reply.fail, reply.fail_message));
    CannedHead(reply, o->req->url, o->resp);
    if (Error err = o->cb->OnHead(*o->resp)) return End(o, err);
    o->body = reply.body;
    if (o->req->method == "HEAD") o->body = {};
    if (reply.cut_at) o->body = o->body.substr(0, std::min(*reply.cut_at, o->body.size()));
    o->step = Step::kBody;
    PostStep(o->id);
  }

  // offset moves on before OnBody is called, so a pause counts its chunk as delivered and Resume
  // goes on with the next. A 10-byte body with chunk 4 goes out as 4, 4 and 2 bytes, and a fourth
  // step ends the request.
  void Body(Open* o) {
    if (o->offset < o->body.size()) {
      const size_t piece = o->reply.chunk ? o->reply.chunk : o->body.size();
      std::string_view chunk = o->body.substr(o->offset, piece);
      o->offset += chunk.size();
      Result<Flow> flow = o->cb->OnBody(*o->resp, chunk);
      if (!flow.ok()) return End(o, flow.error());
      if (*flow == Flow::kPause) o->paused = true;
      if (!o->paused) PostStep(o->id);
      return;
    }
    if (o->reply.cut_at) return End(o, TransportFailure(TransportError::Kind::kEof));
    if (o->reply.cancel_after) o->ctx->Cancel();
    End(o, Error());
  }

  void Resume(RequestId id) {
    Open* o = Find(id);
    if (o == nullptr || !o->paused) return;
    o->paused = false;
    RunStep(id);
  }

  // Clears hold, or AnswerHead would park the reply again. Steps are posted, not run, because a
  // step may erase from the map being iterated.
  void Release() {
    for (auto& [id, o] : open) {
      if (o->step != Step::kHeld) continue;
      o->step = Step::kAnswer;
      o->reply.hold = false;
      PostStep(id);
    }
  }

  // Collects the pointers first because End erases from open, which would break the iteration.
  void Close() {
    closed = true;
    std::vector<Open*> left;
    for (auto& [id, o] : open) left.push_back(o.get());
    for (Open* o : left) End(o, ContextCanceled());
  }
};

FakeAsyncClient::FakeAsyncClient(Loop* loop) : FakeAsyncClient(loop, Handler()) {}

FakeAsyncClient::FakeAsyncClient(Loop* loop, Handler handler)
    : loop_(loop), impl_(std::make_shared<Impl>(loop, std::move(handler))) {}

FakeAsyncClient::FakeAsyncClient(Loop* loop, const FakeClient* backing)
    : FakeAsyncClient(loop, Handler()) {
  impl_->backing = backing;
}

FakeAsyncClient::~FakeAsyncClient() {
  // Waiting for a posted task here would block the very thread that has to run it.
  if (loop_->InLoopThread()) {
    impl_->Close();
    return;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  loop_->Post([&] {
    impl_->Close();
    std::lock_guard<std::mutex> lock(mu);
    closed = true;
    // Notified with mu held, so the destructor cannot return and destroy cv during this call.
    cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return closed; });
}

void FakeAsyncClient::Route(std::string method, std::string url, AsyncReply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(url)}] = std::move(reply);
}

void FakeAsyncClient::Enqueue(AsyncReply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->queue.push_back(std::move(reply));
}

RequestId FakeAsyncClient::Start(const Context& ctx, const Request& req, Response* resp,
                                 RequestCallbacks* cb) {
  const RequestId id = impl_->next_id.fetch_add(1);
  // Always through a task: OnDone must never run inside Start.
  loop_->Post([self = impl_, id, ctx, &req, resp, cb] { self->Begin(id, ctx, req, resp, cb); });
  return id;
}

// Posted because a callback may call this from inside OnPull or OnBody, before paused is set; a
// direct call would find nothing paused and be lost.
void FakeAsyncClient::Resume(RequestId id) {
  loop_->Post([self = impl_, id] { self->Resume(id); });
}

void FakeAsyncClient::Cancel(RequestId id) { impl_->PostCancel(id); }

void FakeAsyncClient::Shape(std::function<void(const RecordedRequest&, AsyncReply*)> shape) {
  impl_->shape = std::move(shape);
}

void FakeAsyncClient::Release() {
  loop_->Post([self = impl_] { self->Release(); });
}

std::vector<RecordedRequest> FakeAsyncClient::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->sent;
}

size_t FakeAsyncClient::request_count() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->sent.size();
}

size_t FakeAsyncClient::open() const { return impl_->open.size(); }

}  // namespace corvane::net::testing
