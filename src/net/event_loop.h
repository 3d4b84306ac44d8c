// The event loop: one thread that waits on sockets, runs the tasks posted to
// it from any thread, and fires its timers. The HTTP requests of a
// CurlAsyncClient (net/curl_async.h) run on one, every socket of them
// watched here; what their owners do between requests (the next step of a
// transfer, a retry after its backoff) runs here too.
//
// It waits through platform::SocketWaiter (epoll on Linux, WSAPoll on
// Windows), which reports only the sockets that are ready, so each turn costs
// work for those alone however many connections are open. Under Wine,
// libcurl's own wait saw a writable socket once and uploads crawled; this
// waiter is level-triggered on every host.
//
// A turn of the loop: the tasks posted so far (those they post wait for the
// next turn), the timers due, then one wait on the sockets, as long as the
// earliest timer allows (at most kLongestWait), cut short by a Post from
// another thread, and each ready socket's handler. A batch of posts from
// other threads costs one wake-up: only the post that finds the queue empty
// wakes the loop, and posts from the loop's own thread wake nothing. Before
// a wait that would block, the loop first looks whether a socket is ready;
// only when none is do the idle tasks run (PostIdle), and then it waits.
//
// Owner: whoever made it (the program's HTTP loops, net/http_loops.h, a
// copy's engine, transfer/engine.h, or a test), which destroys it from
// another thread after everything that uses it (clients, timers, watched
// sockets) has gone.
//
// Thread-safety: Post and InLoopThread from any thread; Watch, Unwatch, Arm
// and Disarm on the loop's thread only (from a task, a timer or a socket
// handler). Tasks, timers and handlers run on the loop's thread, one at a
// time.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/loop.h"
#include "base/timer_heap.h"
#include "platform/socket_wait.h"
#include "platform/thread.h"

namespace corvane::net {

/// Told when a socket it watches is ready. Called on the loop's thread.
class SocketHandler {
 public:
  /// `events`: platform::kSocketRead, kSocketWrite, kSocketError bits.
  virtual void OnSocketReady(platform::NativeSocket sock, unsigned events) = 0;

 protected:
  ~SocketHandler() = default;
};

class EventLoop final : public Loop {
 public:
  /// The longest single wait: a bound on every wait of the loop, though
  /// every event that matters (a post, a timer, a socket) ends it earlier.
  static constexpr std::chrono::milliseconds kLongestWait{5000};

  /// Starts a loop on a thread of its own; fails when the host cannot make a
  /// socket waiter.
  static Result<std::unique_ptr<EventLoop>> Start();

  /// Runs the tasks posted until then (and those they post), then ends the
  /// loop's thread; a task posted after that is destroyed without running.
  /// Timers still armed never fire. Not on the loop's thread.
  ~EventLoop() override;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  void Post(Task task) override;
  void PostIdle(Task task) override { idle_.push_back(std::move(task)); }
  Clock::time_point Now() const override { return Clock::now(); }
  void Arm(Timer* timer, Clock::duration delay) override;
  void Disarm(Timer* timer) override;
  bool InLoopThread() const override;

  /// Watches `sock` for `events` (platform::kSocketRead | kSocketWrite),
  /// replacing what it was watched for, and tells `handler` when it is
  /// ready. `handler` must outlive the watch. Loop thread only.
  Error Watch(platform::NativeSocket sock, unsigned events, SocketHandler* handler);
  /// Stops watching `sock` (before it is closed). Loop thread only.
  void Unwatch(platform::NativeSocket sock);

 private:
  explicit EventLoop(std::unique_ptr<platform::SocketWaiter> waiter);
  void Run();

  std::unique_ptr<platform::SocketWaiter> waiter_;
  std::atomic<std::thread::id> thread_id_{};

  std::mutex mu_;
  std::vector<Task> posted_;  // guarded by mu_
  bool stopping_ = false;     // guarded by mu_

  // The loop thread's own.
  TimerHeap timers_;
  std::vector<Task> idle_;
  std::unordered_map<platform::NativeSocket, SocketHandler*> handlers_;

  platform::Thread thread_;  // last: started once everything above exists
};

}  // namespace corvane::net
