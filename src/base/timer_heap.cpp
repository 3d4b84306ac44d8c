// Thread-safety: see timer_heap.h.
#include "base/timer_heap.h"

namespace corvane {

TimerHeap::~TimerHeap() {
  for (Timer* t : heap_) t->loop_ = nullptr;
}

bool TimerHeap::Before(const Timer* a, const Timer* b) {
  return a->due_ != b->due_ ? a->due_ < b->due_ : a->seq_ < b->seq_;
}

void TimerHeap::Place(size_t i, Timer* t) {
  heap_[i] = t;
  t->slot_ = i;
}

void TimerHeap::SiftUp(size_t i) {
  Timer* t = heap_[i];
  while (i > 0) {
    const size_t parent = (i - 1) / 2;
    if (!Before(t, heap_[parent])) break;
    Place(i, heap_[parent]);
    i = parent;
  }
  Place(i, t);
}

void TimerHeap::SiftDown(size_t i) {
  Timer* t = heap_[i];
  const size_t n = heap_.size();
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && Before(heap_[child + 1], heap_[child])) ++child;
    if (!Before(heap_[child], t)) break;
    Place(i, heap_[child]);
    i = child;
  }
  Place(i, t);
}

void TimerHeap::RemoveAt(size_t i) {
  Timer* last = heap_.back();
  heap_.pop_back();
  if (i == heap_.size()) return;
  Place(i, last);
  // The moved timer may belong above or below its new place.
  if (i > 0 && Before(last, heap_[(i - 1) / 2])) {
    SiftUp(i);
  } else {
    SiftDown(i);
  }
}

void TimerHeap::Arm(Loop* loop, Timer* timer, Clock::time_point due) {
  if (timer->loop_ != nullptr) RemoveAt(timer->slot_);
  timer->loop_ = loop;
  timer->due_ = due;
  timer->seq_ = next_seq_++;
  heap_.push_back(timer);
  SiftUp(heap_.size() - 1);
}

void TimerHeap::Disarm(Timer* timer) {
  if (timer->loop_ == nullptr) return;
  RemoveAt(timer->slot_);
  timer->loop_ = nullptr;
}

void TimerHeap::FireDue(Clock::time_point now) {
  const uint64_t armed_before = next_seq_;
  while (!heap_.empty()) {
    Timer* t = heap_.front();
    if (t->due_ > now || t->seq_ >= armed_before) {
      // Timers armed during this call sort by due time like the rest, so one
      // of them at the front may hide an older one due behind it; both wait
      // for the next call, which comes at once when either is due.
      break;
    }
    RemoveAt(0);
    t->loop_ = nullptr;
    // Last use of `t` here: its function may destroy it.
    t->fn_();
  }
}

}  // namespace corvane
