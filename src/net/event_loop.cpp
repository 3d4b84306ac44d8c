// Thread-safety: see event_loop.h.
#include "net/event_loop.h"

#include <algorithm>

namespace corvane::net {

namespace {

// The loop's own frames are shallow, but the callbacks it runs include
// libcurl's (TLS handshakes) and its owners' steps.
constexpr size_t kLoopStack = 1 << 20;

}  // namespace

Result<std::unique_ptr<EventLoop>> EventLoop::Start() {
  Result<std::unique_ptr<platform::SocketWaiter>> waiter = platform::SocketWaiter::Create();
  if (!waiter.ok()) return Error::Wrap("event loop", waiter.error());
  return std::unique_ptr<EventLoop>(new EventLoop(std::move(waiter).value()));
}

EventLoop::EventLoop(std::unique_ptr<platform::SocketWaiter> waiter)
    : waiter_(std::move(waiter)), thread_(kLoopStack, [this] { Run(); }) {}

EventLoop::~EventLoop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  waiter_->Wake();
  thread_.Join();
}

void EventLoop::Post(Task task) {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    first = posted_.empty();
    posted_.push_back(std::move(task));
  }
  // The loop looks at the queue before every wait, so a post from its own
  // thread needs no wake-up; from elsewhere only the first of a batch does,
  // the loop taking the whole queue at once.
  if (first && !InLoopThread()) waiter_->Wake();
}

bool EventLoop::InLoopThread() const {
  return thread_id_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void EventLoop::Arm(Timer* timer, Clock::duration delay) {
  timers_.Arm(this, timer, Now() + std::max(delay, Clock::duration::zero()));
}

void EventLoop::Disarm(Timer* timer) { timers_.Disarm(timer); }

Error EventLoop::Watch(platform::NativeSocket sock, unsigned events, SocketHandler* handler) {
  if (Error err = waiter_->Watch(sock, events)) return err;
  handlers_[sock] = handler;
  return Error();
}

void EventLoop::Unwatch(platform::NativeSocket sock) {
  if (handlers_.erase(sock) == 0) return;
  (void)waiter_->Watch(sock, 0);
}

void EventLoop::Run() {
  thread_id_.store(std::this_thread::get_id(), std::memory_order_release);
  std::vector<Task> batch;
  std::vector<platform::SocketReady> ready;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      batch.swap(posted_);
    }
    for (Task& task : batch) task();
    batch.clear();
    timers_.FireDue(Now());

    bool more = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      more = !posted_.empty();
      if (stopping_ && !more) break;
    }
    std::chrono::milliseconds wait = kLongestWait;
    if (more) {
      wait = std::chrono::milliseconds(0);
    } else if (!timers_.empty()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(timers_.next_due() - Now());
      wait = std::clamp(left, std::chrono::milliseconds(0), kLongestWait);
    }
    if (wait.count() > 0 && !idle_.empty()) {
      // About to block: first the sockets that are ready already (a busy
      // loop finds some, and its idle tasks wait); when none is, the idle
      // tasks, which may give the loop work of its own again.
      if (waiter_->Wait(std::chrono::milliseconds(0), &ready)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (ready.empty()) {
        std::vector<Task> idle;
        idle.swap(idle_);
        for (Task& task : idle) task();
        continue;
      }
    } else if (waiter_->Wait(wait, &ready)) {
      // Not expected from a working host; pace the retries.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    for (const platform::SocketReady& r : ready) {
      // A handler may have stopped watching a socket that was ready in the
      // same wait (its connection closed); its readiness then goes nowhere.
      auto it = handlers_.find(r.sock);
      if (it != handlers_.end()) it->second->OnSocketReady(r.sock, r.events);
    }
  }
}

}  // namespace corvane::net
