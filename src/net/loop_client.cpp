// Thread-safety: see loop_client.h.
#include "net/loop_client.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace corvane::net {

namespace {

// One blocking request: the callbacks on the loop's thread, the caller
// waiting on the other side.
class BlockingCall final : public RequestCallbacks {
 public:
  BlockingCall(const Request& req, const BodySink& sink)
      : req_(req), sink_(sink), signal_(std::make_shared<Signal>()) {}

  Result<Flow> OnBody(const Response& head, std::string_view chunk) override {
    if (sink_) {
      if (Error err = sink_(head, chunk)) return err;
      return Flow::kGo;
    }
    // Read only to be dropped: a peer that sends it without end would hold
    // the caller for ever.
    if (chunk.size() > kMaxDiscardedBody - dropped_) return DiscardedBodyTooLarge(head.status);
    dropped_ += chunk.size();
    return Flow::kGo;
  }

  Result<Pull> OnPull(char* buf, size_t cap) override {
    Result<size_t> n = req_.body_source(buf, cap);
    if (!n.ok()) return n.error();
    return Pull::Bytes(*n);
  }

  bool OnRewind() override { return req_.body_rewind && req_.body_rewind(); }

  void OnDone(const Error& err) override {
    // The waiter may return (and this object end) once the lock is given
    // up; the signal lives on in this copy. Woken outside the lock, it does
    // not wake only to wait for the lock.
    std::shared_ptr<Signal> s = signal_;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      s->err = err;
      s->done = true;
    }
    s->cv.notify_one();
  }

  Error Wait() {
    Signal& s = *signal_;
    std::unique_lock<std::mutex> lock(s.mu);
    // Bounded by the request itself: its idle limit, its cancellation and
    // the client's end all reach OnDone.
    s.cv.wait(lock, [&s] { return s.done; });
    return s.err;
  }

 private:
  struct Signal {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Error err;
  };
  const Request& req_;
  const BodySink& sink_;
  size_t dropped_ = 0;  // bytes of a body that reaches no sink
  std::shared_ptr<Signal> signal_;
};

}  // namespace

LoopClient::LoopClient(std::vector<AsyncClient*> clients) {
  for (AsyncClient* c : clients) {
    auto slot = std::make_unique<Slot>();
    slot->client = c;
    slots_.push_back(std::move(slot));
  }
}

LoopClient::~LoopClient() = default;

const LoopClient::Slot* LoopClient::Choose() const {
  // Waiting on a loop's own thread would hold every request of that loop,
  // and for ever the one waited for when it went to the same loop.
  for (const auto& s : slots_) {
    if (s->client->loop().InLoopThread()) return nullptr;
  }
  const size_t n = slots_.size();
  const size_t start = next_.fetch_add(1, std::memory_order_relaxed) % n;
  const Slot* best = nullptr;
  int best_load = 0;
  for (size_t i = 0; i < n; ++i) {
    const Slot* s = slots_[(start + i) % n].get();
    const int load = s->load.load(std::memory_order_relaxed);
    if (best == nullptr || load < best_load) {
      best = s;
      best_load = load;
      if (load == 0) break;
    }
  }
  return best;
}

Error LoopClient::Do(const Context& ctx, const Request& req, Response* resp,
                     const BodySink& sink) const {
  if (ctx.cancelled()) return ContextCanceled();
  const Slot* slot = Choose();
  if (slot == nullptr) {
    return Error::New("a blocking HTTP request on an HTTP loop's own thread");
  }
  slot->load.fetch_add(1, std::memory_order_relaxed);
  BlockingCall call(req, sink);
  slot->client->Start(ctx, req, resp, &call);
  Error err = call.Wait();
  slot->load.fetch_sub(1, std::memory_order_relaxed);
  return err;
}

}  // namespace corvane::net
