// Thread-safety: see piece_runner.h.
#include "s3/piece_runner.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::s3 {

namespace {

// What the workers of one run share; the last worker to leave wakes the
// caller, which owns the state until then.
struct Run {
  std::mutex mu;
  std::condition_variable all_done;
  int64_t next = 0;
  int64_t end = 0;
  int running = 0;
  Error recorded;
};

void Work(Run* run, const std::function<Error(int64_t)>& piece) {
  for (;;) {
    int64_t n;
    {
      std::lock_guard<std::mutex> lock(run->mu);
      if (!run->recorded.ok() || run->next >= run->end) break;
      n = run->next++;
    }
    Error err = piece(n);
    if (err) {
      std::lock_guard<std::mutex> lock(run->mu);
      run->recorded = err;
    }
  }
  std::lock_guard<std::mutex> lock(run->mu);
  if (--run->running == 0) run->all_done.notify_all();
}

}  // namespace

Error RunPieces(PieceExecutor* executor, int64_t first, int64_t end, int concurrency,
                const std::function<Error(int64_t n)>& piece) {
  if (first >= end) return Error();
  const int workers =
      static_cast<int>(std::min<int64_t>(std::max(1, concurrency), end - first));
  Run run;
  run.next = first;
  run.end = end;
  run.running = workers;
  if (executor == nullptr) {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) threads.emplace_back([&] { Work(&run, piece); });
    for (std::thread& t : threads) t.join();
    return run.recorded;
  }
  for (int i = 0; i < workers; ++i) executor->Submit([&] { Work(&run, piece); });
  // Each worker ends after a bounded number of pieces, each bounded by its
  // requests' own limits and by the run's cancellation.
  std::unique_lock<std::mutex> lock(run.mu);
  run.all_done.wait(lock, [&] { return run.running == 0; });
  return run.recorded;
}

}  // namespace corvane::s3
