// A loop: one thread that runs posted tasks and fires timers, one at a time.
// The transfers' steps (and the HTTP requests under them, net/async_client.h)
// run on one; what waits for time (a retry's backoff, an idle check) arms a
// Timer there instead of sleeping on a thread of its own.
//
// Loop is the interface that code driven by a loop uses: the real one is
// net::EventLoop, which also waits on sockets; unit tests drive a manual one
// (tests/support/manual_loop.h) whose clock moves only when the test says so.
//
// Thread-safety: Post may be called from any thread. Arm, Disarm and
// PostIdle, and a Timer's destruction while armed, only on the loop's thread
// (InLoopThread); tasks and timer functions run there.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/executor.h"

namespace corvane {

class Loop;
class TimerHeap;

/// A timer that runs a function on its loop once it is due. It belongs to its
/// user (typically a member of the object whose step it drives), which arms
/// it again for every use: arming allocates nothing. It fires once per
/// arming; arming it while armed moves it.
class Timer {
 public:
  explicit Timer(std::function<void()> fn) : fn_(std::move(fn)) {}
  /// Disarms it (on its loop's thread).
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  bool armed() const { return loop_ != nullptr; }

 private:
  friend class TimerHeap;
  std::function<void()> fn_;
  Loop* loop_ = nullptr;  // the loop it is armed on; null when disarmed
  std::chrono::steady_clock::time_point due_;
  size_t slot_ = 0;    // its place in the loop's heap
  uint64_t seq_ = 0;   // order of arming: of two timers due together, the first armed fires first
};

class Loop : public Executor {
 public:
  using Clock = std::chrono::steady_clock;

  /// The loop's clock (the real monotonic clock, or a test's).
  virtual Clock::time_point Now() const = 0;

  /// Arms `timer` to fire `delay` from Now() (at once, on the loop's next
  /// turn, for zero or less). A timer's function may arm it again, or
  /// destroy it as its last act. Loop thread only.
  virtual void Arm(Timer* timer, Clock::duration delay) = 0;

  /// Disarms `timer`; nothing when it is not armed. Loop thread only.
  virtual void Disarm(Timer* timer) = 0;

  /// True on the thread that runs the loop.
  virtual bool InLoopThread() const = 0;

  /// Runs `task` once the loop has nothing ready to do, just before it
  /// would wait: work gathered over several busy turns (a batch of pool
  /// jobs) goes out then, or when its gatherer says it is big enough. Loop
  /// thread only.
  virtual void PostIdle(Task task) = 0;
};

inline Timer::~Timer() {
  if (loop_ != nullptr) loop_->Disarm(this);
}

}  // namespace corvane
