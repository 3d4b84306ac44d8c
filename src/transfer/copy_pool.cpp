// Thread-safety: see copy_pool.h.
#include "transfer/copy_pool.h"

#include <system_error>

#include "platform/thread.h"

namespace corvane::transfer {

struct TransferPool::Worker {
  platform::Thread thread;
};

TransferPool::TransferPool(size_t max_running, size_t backlog)
    : max_running_(max_running ? max_running : 1),
      limit_(max_running_ + backlog),
      resume_(backlog ? max_running_ + backlog / 2 : max_running_ - 1) {}

TransferPool::~TransferPool() {
  {
    std::unique_lock lock(mu_);
    done_cv_.wait(lock, [&] { return in_flight_ == 0; });
    stopping_ = true;
  }
  work_cv_.notify_all();
  for (Worker* w : workers_) {
    w->thread.Join();
    delete w;
  }
}

void TransferPool::StartWorkerLocked() {
  auto* w = new Worker;
  try {
    w->thread = platform::Thread(kStackBytes, [this] { Run(); });
  } catch (const std::system_error&) {
    delete w;
    // The host has no thread to spare (a process or memory limit): the
    // workers already running take the queued jobs in turn. Without any,
    // nothing could ever run them.
    if (workers_.empty()) throw;
    return;
  }
  workers_.push_back(w);
}

void TransferPool::Submit(Job job) {
  std::unique_lock lock(mu_);
  if (in_flight_ >= limit_) done_cv_.wait(lock, [&] { return in_flight_ <= resume_; });
  ++in_flight_;
  jobs_.push_back(std::move(job));
  if (jobs_.size() > idle_ && workers_.size() < max_running_) StartWorkerLocked();
  // Woken after the lock is given up: a worker woken under it would only
  // wait again, for the lock.
  lock.unlock();
  work_cv_.notify_one();
}

void TransferPool::Wait() {
  std::unique_lock lock(mu_);
  done_cv_.wait(lock, [&] { return in_flight_ == 0; });
}

size_t TransferPool::threads() const {
  std::lock_guard lock(mu_);
  return workers_.size();
}

void TransferPool::Run() {
  std::unique_lock lock(mu_);
  ++idle_;
  for (;;) {
    work_cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    for (;;) {
      lock.unlock();
      job();
      job = nullptr;  // drop what the job holds before the place is given back
      lock.lock();
      --in_flight_;
      // The count falls one job at a time, so a submitter waiting for it to
      // reach `resume_` is told exactly then, and Wait when it reaches 0.
      const bool tell = in_flight_ == resume_ || in_flight_ == 0;
      const bool more = !jobs_.empty();
      if (more) {
        // Straight on to the next queued job, without sleeping.
        job = std::move(jobs_.front());
        jobs_.pop_front();
      } else {
        // Idle from here on, before Submit can look: a job queued now is
        // ours (the wait above finds it even when its wake-up came too
        // early), not a new thread's.
        ++idle_;
      }
      if (tell) {
        // Woken after the lock is given up: a waiter woken under it would
        // only wait again, for the lock.
        lock.unlock();
        done_cv_.notify_all();
        lock.lock();
      }
      if (!more) break;
    }
  }
}

}  // namespace corvane::transfer

