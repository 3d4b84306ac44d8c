// Thread-safety: see engine.h.
#include "transfer/engine.h"

#include <condition_variable>
#include <mutex>

#include "net/curl_async.h"

namespace corvane::transfer {

// Builds a copy's parts in dependency order, later ones taking raw pointers to earlier ones. If
// the loop fails to start, the destructor runs with the later members still null.
Result<std::unique_ptr<Engine>> Engine::Start(const MakeHttp& make_http, int pool_threads) {
  std::unique_ptr<Engine> e(new Engine);
  e->pool_ = std::make_unique<platform::WorkPool>(
      pool_threads > 0 ? pool_threads : platform::WorkPool::DefaultThreads());
  Result<std::unique_ptr<net::EventLoop>> loop = net::EventLoop::Start();
  if (!loop.ok()) return loop.error();
  e->loop_ = std::move(loop).value();
  e->offload_ = std::make_unique<platform::PoolOffload>(e->pool_.get(), e->loop_.get());
  if (make_http) {
    e->http_ = make_http(e->loop_.get());
  } else {
    e->http_ = std::make_unique<net::CurlAsyncClient>(e->loop_.get());
  }
  e->blocking_ = std::make_unique<net::LoopClient>(std::vector<net::AsyncClient*>{e->http_.get()});
  return e;
}

Engine::~Engine() {
  // blocking_ was given http_'s pointer and http_ was given loop_'s, so each goes before what it
  // points to.
  blocking_.reset();
  http_.reset();
  loop_.reset();
  offload_.reset();
  pool_.reset();
}

void Engine::RunOnLoop(const std::function<void()>& fn) {
  std::mutex mu;
  std::condition_variable cv;
  bool ran = false;
  loop_->Post([&] {
    fn();
    std::lock_guard<std::mutex> lock(mu);
    ran = true;
    // Notified with mu held, so the waiter cannot return and destroy cv, a local on its stack,
    // during this call.
    cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return ran; });
}

}  // namespace corvane::transfer
