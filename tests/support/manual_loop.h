// A Loop (base/loop.h) that the test drives from its own thread: posted
// tasks run when the test calls RunPending, and the clock moves only by
// Advance, which fires the timers that come due on the way, each at its own
// time. Code written for a loop (a transfer's steps, the fake HTTP client's
// replies) then runs deterministically, its backoffs and idle limits taking
// no real time.
//
// Thread-safety: Post from any thread; everything else from the thread that
// made it, which is the loop's thread.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/loop.h"
#include "base/timer_heap.h"

namespace corvane::testing {

class ManualLoop final : public Loop {
 public:
  ManualLoop() : thread_(std::this_thread::get_id()) {}

  void Post(Task task) override;
  /// Runs in RunPending once no task and no due timer is left.
  void PostIdle(Task task) override { idle_.push_back(std::move(task)); }
  Clock::time_point Now() const override { return now_; }
  void Arm(Timer* timer, Clock::duration delay) override;
  void Disarm(Timer* timer) override { timers_.Disarm(timer); }
  bool InLoopThread() const override { return std::this_thread::get_id() == thread_; }

  /// Runs posted tasks (and those they post) and the timers due now until
  /// none is left; returns how many ran.
  int RunPending();
  /// Moves the clock forward by `d`, firing each timer due on the way at
  /// its due time and running the tasks that follow from it.
  void Advance(Clock::duration d);
  /// Moves the clock to the next timer's due time and fires it; false when
  /// no timer is armed.
  bool AdvanceToNextTimer();
  bool has_timers() const { return !timers_.empty(); }

 private:
  const std::thread::id thread_;
  Clock::time_point now_{std::chrono::hours(1)};
  TimerHeap timers_;
  std::vector<Task> idle_;  // the loop thread's
  std::mutex mu_;
  std::vector<Task> posted_;  // guarded by mu_
};

}  // namespace corvane::testing
