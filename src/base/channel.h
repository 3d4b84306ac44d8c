// A hand-off queue between threads, in two shapes:
//   - unbuffered (capacity 0): Send waits until a receiver has taken the
//     value, so a producer never runs ahead of its consumer;
//   - bounded (capacity n > 0): Send waits only while n values are queued.
//
// Both ends may be cancelled through a std::stop_token. A cancelled Send never
// leaves its value behind: an unbuffered value that nobody took is withdrawn,
// so once a producer's token is stopped it hands out nothing more.
//
// Close() marks the end of the stream. Values queued before it are still
// delivered; Receive reports the end only once the queue is empty.
//
// Thread-safety: every method may be called from any thread; any number of
// senders and receivers may share one Channel.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace corvane {

template <typename T>
class Channel {
 public:
  /// `capacity` 0 makes an unbuffered channel; n > 0 a queue of at most n.
  explicit Channel(size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  /// Hands `value` over. Unbuffered: returns once a receiver has taken it.
  /// Bounded: returns once it is queued. Returns false, with the value not
  /// delivered, when the channel is closed or `stop` is requested first.
  bool Send(T value, std::stop_token stop = {}) {
    // A stop requested before the call wins even when there is room: a
    // cancelled producer must not hand out anything more.
    if (stop.stop_requested()) return false;
    StopWaker waker(this, stop);
    std::unique_lock lock(mu_);
    const size_t room = capacity_ == 0 ? 1 : capacity_;
    if (!Wait(lock, stop, [&] { return closed_ || queue_.size() < room; })) return false;
    if (closed_) return false;
    queue_.push_back(std::move(value));
    const uint64_t ticket = ++sent_;
    // Woken after the lock is given up, so that the receiver does not wake
    // only to wait for the lock.
    lock.unlock();
    cv_.notify_all();
    if (capacity_ > 0) return true;

    // Unbuffered: wait until this value has been taken.
    lock.lock();
    if (Wait(lock, stop, [&] { return taken_ >= ticket; })) return true;
    if (taken_ >= ticket) return true;  // taken just as the stop arrived
    // Withdraw it. Only one unbuffered value is ever queued, so it is ours.
    queue_.pop_back();
    --sent_;
    cv_.notify_all();
    return false;
  }

  /// Takes the next value, waiting for one. Returns nullopt when the channel
  /// is closed and empty, or when `stop` is requested while it is empty.
  std::optional<T> Receive(std::stop_token stop = {}) {
    StopWaker waker(this, stop);
    std::unique_lock lock(mu_);
    Wait(lock, stop, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue_.front()));
    queue_.pop_front();
    ++taken_;
    lock.unlock();
    cv_.notify_all();
    return value;
  }

  /// Ends the stream: further Sends fail; receivers drain what is queued and
  /// then get nullopt. Idempotent.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  // Wakes the channel's waiters when `stop` is requested, for as long as it
  // lives. Made before the lock is taken and ended after it is given up: a
  // stop already requested runs the wake-up at once, in the constructor,
  // and the destructor waits for a wake-up running on another thread, which
  // needs the lock. (A plain condition variable with this costs fewer
  // wake-ups than condition_variable_any, whose own inner lock the woken
  // thread must take again.)
  class StopWaker {
   public:
    StopWaker(Channel* ch, const std::stop_token& stop) {
      if (stop.stop_possible()) cb_.emplace(stop, Wake{ch});
    }

   private:
    struct Wake {
      Channel* ch;
      void operator()() const {
        // Under the lock, so that a waiter between its check of the stop
        // and its sleep cannot miss this.
        std::lock_guard lock(ch->mu_);
        ch->cv_.notify_all();
      }
    };
    std::optional<std::stop_callback<Wake>> cb_;
  };

  // Waits until `pred` holds or `stop` is requested; returns `pred()`.
  template <typename Pred>
  bool Wait(std::unique_lock<std::mutex>& lock, const std::stop_token& stop, Pred pred) {
    while (!pred()) {
      if (stop.stop_requested()) return false;
      cv_.wait(lock);
    }
    return true;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> queue_;
  bool closed_ = false;
  uint64_t sent_ = 0;   // values ever queued (minus withdrawn ones)
  uint64_t taken_ = 0;  // values ever received
};

}  // namespace corvane
