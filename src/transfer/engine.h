// One copy's engine: one event loop (net/event_loop.h) that owns every
// socket of the copy, with the asynchronous HTTP client on it, which every
// object's transfer runs on as a state machine; one work pool for what can
// block (file creation, writes of large bodies, renames, reading and
// hashing, a credential process, the local walk), its jobs handed over in
// batches through the pool's offload; and a blocking client over the same
// loop for the credential sources, which run on the pool.
//
// Threads of a copy: the caller's (which waits for the copy's end), the
// loop's, the pool's (as many as the processors the process may run on, at
// least 2), the copy's output writer, and the progress display's timer when
// it is drawn. More than one loop would be needed only if the loop were the
// limit, and then objects would be split among loops, never one object
// across two.
//
// Owner: the copy, for its whole run, on the caller's thread; it ends the
// engine once every transfer, listing and job has ended.
// Thread-safety: the accessors from any thread; what they hand out has its
// own rules (the loop's and the client's).
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "base/offload.h"
#include "net/async_client.h"
#include "net/client.h"
#include "net/event_loop.h"
#include "net/loop_client.h"
#include "platform/pool_offload.h"
#include "platform/work_pool.h"

namespace corvane::transfer {

class Engine {
 public:
  /// Makes the asynchronous HTTP client on the engine's loop (the program's
  /// is libcurl's, net/curl_async.h; tests hand in fakes).
  using MakeHttp = std::function<std::unique_ptr<net::AsyncClient>(net::EventLoop* loop)>;

  /// Starts the loop, the client `make_http` makes on it (libcurl's when
  /// empty) and the pool (`pool_threads`, or WorkPool::DefaultThreads when
  /// 0). Fails when the host gives no socket waiter.
  static Result<std::unique_ptr<Engine>> Start(const MakeHttp& make_http, int pool_threads = 0);
  /// Ends the client (requests still running end cancelled), the loop,
  /// then the pool. Not on the loop's thread.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  net::EventLoop& loop() { return *loop_; }
  net::AsyncClient& http() { return *http_; }
  Offload& offload() { return *offload_; }
  /// The blocking client over the loop, for code on other threads (the
  /// credential sources, on the pool).
  const net::Client& blocking() { return *blocking_; }
  int pool_threads() const { return pool_->threads(); }

  /// Runs `fn` on the loop and waits for it. Not on the loop's thread.
  void RunOnLoop(const std::function<void()>& fn);

 private:
  Engine() = default;
  // Ended in reverse: the blocking client, the client, the loop, then the
  // offload and the pool, whose completions go to the loop.
  std::unique_ptr<platform::WorkPool> pool_;
  std::unique_ptr<platform::PoolOffload> offload_;
  std::unique_ptr<net::EventLoop> loop_;
  std::unique_ptr<net::AsyncClient> http_;
  std::unique_ptr<net::LoopClient> blocking_;
};

}  // namespace corvane::transfer
