// The pieces (the later ranges of a download, the parts of a multipart
// upload) that a copy's objects may have in flight at once, all objects
// together: one count on the loop, handed out in the order they were asked
// for. An object takes one per piece beyond its first request and gives it
// back when the piece ends, so a copy holds at most so many pieces'
// connections and buffers however many big objects it moves (each object
// besides holds at most its own few, s3::TransferSettings::concurrency).
//
// Owner: the copy, for its whole run; what waits in it is its objects'.
// Thread-safety: the loop's thread only.
#pragma once

#include <cstddef>
#include <deque>

namespace corvane::s3 {

class PieceBudget {
 public:
  /// Told that the piece it waited for is its own now.
  class Waiter {
   public:
    virtual void OnPieceGranted() = 0;

   protected:
    ~Waiter() = default;
  };

  explicit PieceBudget(size_t pieces) : free_(pieces) {}
  PieceBudget(const PieceBudget&) = delete;
  PieceBudget& operator=(const PieceBudget&) = delete;

  /// A piece now (true), or, when none is free, later: `w` is queued and
  /// told once one is given back to it (false). A waiter waits for one
  /// piece at a time.
  bool Take(Waiter* w) {
    if (free_ > 0 && waiting_.empty()) {
      --free_;
      return true;
    }
    waiting_.push_back(w);
    return false;
  }

  /// Gives a piece back: the first waiter gets it, told at once.
  void Give() {
    if (waiting_.empty()) {
      ++free_;
      return;
    }
    Waiter* next = waiting_.front();
    waiting_.pop_front();
    next->OnPieceGranted();
  }

  /// `w` no longer waits (its object ended first).
  void Withdraw(Waiter* w) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (*it == w) {
        waiting_.erase(it);
        return;
      }
    }
  }

  size_t free() const { return free_; }
  size_t waiting() const { return waiting_.size(); }

 private:
  size_t free_;
  std::deque<Waiter*> waiting_;
};

}  // namespace corvane::s3
