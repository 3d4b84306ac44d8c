// Thread-safety: see work_pool.h.
#include "platform/work_pool.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace corvane::platform {

namespace {

// A woken thread takes its share of the queue at once rather than one job
// per lock, and a batch wakes a thread per so many jobs: small jobs (a file
// of a few bytes) cost less than a wake-up each.
constexpr size_t kJobsPerWake = 16;

// Posts the completions of one run of jobs: those for one executor in one
// task, in order.
void PostCompletions(std::vector<WorkPool::Job>* ran) {
  while (!ran->empty()) {
    Executor* to = ran->front().reply_to;
    std::vector<std::function<void()>> dones;
    auto rest = std::stable_partition(ran->begin(), ran->end(),
                                      [to](const WorkPool::Job& j) { return j.reply_to != to; });
    for (auto it = rest; it != ran->end(); ++it) {
      if (it->done) dones.push_back(std::move(it->done));
    }
    ran->erase(rest, ran->end());
    if (dones.empty()) continue;
    if (to == nullptr) {
      for (auto& d : dones) d();
    } else {
      to->Post([dones = std::move(dones)] {
        for (const auto& d : dones) d();
      });
    }
  }
}

}  // namespace

int WorkPool::DefaultThreads() {
  return std::clamp(ProcessorsAvailable(), 2, 64);
}

WorkPool::WorkPool(int threads, size_t stack_bytes)
    : thread_count_(static_cast<size_t>(std::max(1, threads))) {
  threads_.reserve(thread_count_);
  for (size_t i = 0; i < thread_count_; ++i) threads_.emplace_back(stack_bytes, [this] { Run(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (Thread& t : threads_) t.Join();
}

void WorkPool::Submit(std::vector<Job>* batch) {
  if (batch->empty()) return;
  size_t wake = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (Job& j : *batch) queue_.push_back(std::move(j));
    const size_t wanted = (queue_.size() + kJobsPerWake - 1) / kJobsPerWake;
    wake = std::min<size_t>(static_cast<size_t>(idle_), wanted);
  }
  batch->clear();
  for (size_t i = 0; i < wake; ++i) cv_.notify_one();
}

void WorkPool::Submit(Job job) {
  std::vector<Job> one;
  one.push_back(std::move(job));
  Submit(&one);
}

void WorkPool::Run() {
  std::vector<Job> mine;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;
      ++idle_;
      cv_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      continue;
    }
    // A share of what waits, so that the other threads woken for the same
    // batch find some too.
    const size_t share = std::max<size_t>(1, queue_.size() / thread_count_);
    for (size_t i = 0; i < share; ++i) {
      mine.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    lock.unlock();
    for (Job& j : mine) {
      if (j.work) j.work();
    }
    PostCompletions(&mine);
    mine.clear();
    lock.lock();
  }
}

}  // namespace corvane::platform
