// The armed timers of one loop (base/loop.h), earliest first: the part of a
// Loop that every implementation shares. Arming and disarming are O(log n)
// and allocate only when the heap grows past its largest size so far.
//
// Thread-safety: none of its own; used by the loop's thread only.
#pragma once

#include <chrono>
#include <vector>

#include "base/loop.h"

namespace corvane {

class TimerHeap {
 public:
  using Clock = std::chrono::steady_clock;

  TimerHeap() = default;
  TimerHeap(const TimerHeap&) = delete;
  TimerHeap& operator=(const TimerHeap&) = delete;
  /// Disarms what is still armed.
  ~TimerHeap();

  /// Arms `timer` (owned by `loop`, the loop this heap serves) to fire at
  /// `due`; an armed timer moves.
  void Arm(Loop* loop, Timer* timer, Clock::time_point due);
  void Disarm(Timer* timer);

  bool empty() const { return heap_.empty(); }
  /// The earliest due time; only when not empty.
  Clock::time_point next_due() const { return heap_.front()->due_; }

  /// Fires, earliest first, the timers due at `now` that were armed before
  /// this call (each disarmed just before its function runs). A timer armed
  /// by one of those functions waits for the next call, even when it is
  /// due already: a timer that re-arms itself at once cannot hold the loop.
  void FireDue(Clock::time_point now);

 private:
  static bool Before(const Timer* a, const Timer* b);
  void Place(size_t i, Timer* t);
  void SiftUp(size_t i);
  void SiftDown(size_t i);
  void RemoveAt(size_t i);

  std::vector<Timer*> heap_;
  uint64_t next_seq_ = 0;
};

}  // namespace corvane
