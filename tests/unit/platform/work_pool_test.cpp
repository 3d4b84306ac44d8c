// The work pool: every job of a batch runs once on a pool thread and its
// completion on the executor its owner named, in the order of the jobs a
// thread ran together; batches from many threads at once; the pool's end,
// which finishes what was handed over.
#include "platform/work_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

// An executor whose tasks run when the test says, on the test's thread.
class Inbox final : public Executor {
 public:
  void Post(Task task) override {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(std::move(task));
    ++posts_;
    cv_.notify_all();
  }
  // Runs what has arrived; returns the number of tasks.
  int RunAll() {
    std::vector<Task> batch;
    {
      std::lock_guard<std::mutex> lock(mu_);
      batch.swap(tasks_);
    }
    for (Task& t : batch) t();
    return static_cast<int>(batch.size());
  }
  int posts() {
    std::lock_guard<std::mutex> lock(mu_);
    return posts_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Task> tasks_;
  int posts_ = 0;
};

TEST(WorkPool, SizedToTheProcessorsGivenWithinBounds) {
  EXPECT_EQ(WorkPool::DefaultThreads(), std::clamp(ProcessorsAvailable(), 2, 64));
  EXPECT_GE(ProcessorsAvailable(), 1);
  EXPECT_LE(ProcessorsAvailable(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

TEST(WorkPool, EveryJobRunsOnceOnAPoolThreadAndCompletesOnItsExecutor) {
  Inbox inbox;
  constexpr int kJobs = 1000;
  std::vector<std::atomic<int>> runs(kJobs);
  std::mutex mu;
  std::set<std::thread::id> workers;
  std::vector<int> completed;  // the test thread's
  {
    WorkPool pool(4);
    std::vector<WorkPool::Job> batch;
    for (int i = 0; i < kJobs; ++i) {
      WorkPool::Job j;
      j.work = [&, i] {
        ++runs[i];
        std::lock_guard<std::mutex> lock(mu);
        workers.insert(std::this_thread::get_id());
      };
      j.done = [&, i] { completed.push_back(i); };
      j.reply_to = &inbox;
      batch.push_back(std::move(j));
    }
    pool.Submit(&batch);
    EXPECT_TRUE(batch.empty());
  }  // the pool's end waits for every job
  inbox.RunAll();
  for (int i = 0; i < kJobs; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
  EXPECT_EQ(completed.size(), static_cast<size_t>(kJobs));
  EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u);
  EXPECT_LE(workers.size(), 4u);
  // Completions come many to a post, not one post per job.
  EXPECT_LT(inbox.posts(), kJobs);
  std::set<int> distinct(completed.begin(), completed.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kJobs));
}

TEST(WorkPool, BatchesFromManyThreadsAtOnceAllComplete) {
  Inbox inbox;
  std::atomic<int> ran{0};
  int done = 0;
  {
    WorkPool pool(3);
    std::vector<std::thread> submitters;
    for (int t = 0; t < 6; ++t) {
      submitters.emplace_back([&] {
        for (int b = 0; b < 50; ++b) {
          std::vector<WorkPool::Job> batch(7);
          for (WorkPool::Job& j : batch) {
            j.work = [&] { ++ran; };
            j.done = [&] { ++done; };
            j.reply_to = &inbox;
          }
          pool.Submit(&batch);
        }
      });
    }
    for (std::thread& t : submitters) t.join();
  }
  inbox.RunAll();
  EXPECT_EQ(ran.load(), 6 * 50 * 7);
  EXPECT_EQ(done, 6 * 50 * 7);
}

TEST(WorkPool, ACompletionWithoutAnExecutorRunsRightAfterItsJob) {
  std::atomic<int> order_errors{0};
  std::atomic<int> done{0};
  {
    WorkPool pool(2);
    for (int i = 0; i < 100; ++i) {
      auto worked = std::make_shared<std::atomic<bool>>(false);
      WorkPool::Job j;
      j.work = [worked] { *worked = true; };
      j.done = [worked, &order_errors, &done] {
        if (!*worked) ++order_errors;
        ++done;
      };
      pool.Submit(std::move(j));
    }
  }
  EXPECT_EQ(done.load(), 100);
  EXPECT_EQ(order_errors.load(), 0);
}

}  // namespace
}  // namespace corvane::platform
