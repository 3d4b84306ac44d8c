// The pool's Offload: what a busy loop hands over goes to the pool in
// batches of kBatch, the rest once the loop is idle (or after the longest
// delay), each job's Work on a pool thread and its Finish on the loop.
#include "platform/pool_offload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "manual_loop.h"

namespace corvane::platform {
namespace {

struct Job final : OffloadJob {
  std::thread::id worked_on;
  std::thread::id finished_on;
  int finishes = 0;
  std::atomic<int>* finished = nullptr;
  void Work() override { worked_on = std::this_thread::get_id(); }
  void Finish() override {
    finished_on = std::this_thread::get_id();
    ++finishes;
    ++*finished;
  }
};

TEST(PoolOffload, JobsGoOverInBatchesAndFinishOnTheLoop) {
  corvane::testing::ManualLoop loop;
  WorkPool pool(3);
  PoolOffload offload(&pool, &loop);
  std::atomic<int> finished{0};
  std::vector<Job> jobs(100);
  for (Job& j : jobs) j.finished = &finished;
  loop.Post([&] {
    for (Job& j : jobs) offload.Run(&j);
    // The first kBatch went over at once; the rest wait for the loop to be
    // idle.
    EXPECT_EQ(offload.batches(), 1u);
  });
  loop.RunPending();
  EXPECT_EQ(offload.batches(), 2u);
  // Generous: only a hang fails this.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (finished.load() < 100 && std::chrono::steady_clock::now() < give_up) {
    loop.RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  loop.RunPending();
  ASSERT_EQ(finished.load(), 100);
  for (const Job& j : jobs) {
    EXPECT_EQ(j.finishes, 1);
    EXPECT_NE(j.worked_on, std::this_thread::get_id());
    EXPECT_EQ(j.finished_on, std::this_thread::get_id());
  }
  // A job handed over again from its Finish goes in a later batch.
  loop.Post([&] { offload.Run(&jobs[0]); });
  while (jobs[0].finishes < 2 && std::chrono::steady_clock::now() < give_up) {
    loop.RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(jobs[0].finishes, 2);
  EXPECT_EQ(offload.batches(), 3u);
}

}  // namespace
}  // namespace corvane::platform
