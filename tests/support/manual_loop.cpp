/*
 * Steps a simulated clock from one timer's due time to the next, with RunPending draining the work
 * due at each stop before the clock moves on.
 */
#include "manual_loop.h"

#include <algorithm>

namespace corvane::testing {

void ManualLoop::Post(Task task) {
  std::lock_guard<std::mutex> lock(mu_);
  posted_.push_back(std::move(task));
}

void ManualLoop::Arm(Timer* timer, Clock::duration delay) {
  timers_.Arm(this, timer, now_ + std::max(delay, Clock::duration::zero()));
}

int ManualLoop::RunPending() {
  int ran = 0;
  for (;;) {
    std::vector<Task> batch;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Tasks run from this batch with the lock released, so they may call Post themselves; what
      // they add waits for the next round.
      batch.swap(posted_);
    }
    const bool timer_due = !timers_.empty() && timers_.next_due() <= now_;
    if (batch.empty() && !timer_due) {
      if (idle_.empty()) return ran;
      std::vector<Task> idle;
      idle.swap(idle_);
      for (Task& t : idle) {
        t();
        ++ran;
      }
      continue;
    }
    for (Task& t : batch) {
      t();
      ++ran;
    }
    if (timer_due) {
      timers_.FireDue(now_);
      ++ran;
    }
  }
}

bool ManualLoop::AdvanceToNextTimer() {
  RunPending();
  if (timers_.empty()) return false;
  now_ = std::max(now_, timers_.next_due());
  RunPending();
  return true;
}

void ManualLoop::Advance(Clock::duration d) {
  // The end is fixed first: with d = 10 and a timer that re-arms itself for 4, it fires at 4 and
  // 8, and the clock stops at 10.
  const Clock::time_point until = now_ + d;
  RunPending();
  while (!timers_.empty() && timers_.next_due() <= until) {
    now_ = std::max(now_, timers_.next_due());
    RunPending();
  }
  now_ = until;
  RunPending();
}

}  // namespace corvane::testing
