// Thread-safety: see copy_pool.h.
#include "transfer/copy_pool.h"

#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define CORVANE_POOL_PTHREADS 1
#endif

namespace corvane::transfer {

struct TransferPool::Worker {
#if CORVANE_POOL_PTHREADS
  pthread_t thread{};
  bool started = false;
#endif
  std::thread fallback;  // a thread with the default stack
};

namespace {
#if CORVANE_POOL_PTHREADS
void* WorkerMain(void* arg) {
  auto* fn = static_cast<std::function<void()>*>(arg);
  (*fn)();
  delete fn;
  return nullptr;
}
#endif
}  // namespace

TransferPool::TransferPool(size_t max_running) : max_running_(max_running ? max_running : 1) {}

TransferPool::~TransferPool() {
  {
    std::unique_lock lock(mu_);
    done_cv_.wait(lock, [&] { return in_flight_ == 0; });
    stopping_ = true;
  }
  work_cv_.notify_all();
  for (Worker* w : workers_) {
#if CORVANE_POOL_PTHREADS
    if (w->started) pthread_join(w->thread, nullptr);
#endif
    if (w->fallback.joinable()) w->fallback.join();
    delete w;
  }
}

void TransferPool::StartWorkerLocked() {
  auto* w = new Worker;
  workers_.push_back(w);
#if CORVANE_POOL_PTHREADS
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  auto* fn = new std::function<void()>([this] { Run(); });
  if (pthread_create(&w->thread, &attr, WorkerMain, fn) == 0) {
    w->started = true;
  } else {
    // The small stack was refused: take the default one rather than leave
    // the job without a worker.
    delete fn;
    w->fallback = std::thread([this] { Run(); });
  }
  pthread_attr_destroy(&attr);
#else
  w->fallback = std::thread([this] { Run(); });
#endif
}

void TransferPool::Submit(Job job) {
  std::unique_lock lock(mu_);
  done_cv_.wait(lock, [&] { return in_flight_ < max_running_; });
  ++in_flight_;
  jobs_.push_back(std::move(job));
  if (jobs_.size() > idle_ && workers_.size() < max_running_) StartWorkerLocked();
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
  for (;;) {
    ++idle_;
    work_cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // drop what the job holds before the place is given back
    lock.lock();
    --in_flight_;
    done_cv_.notify_all();
  }
}

}  // namespace corvane::transfer

