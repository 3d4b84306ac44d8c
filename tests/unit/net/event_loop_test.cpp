// The event loop: tasks posted from many threads, in order and on the loop's
// own thread; timers on it (order, disarming, re-arming, arming from a
// timer); its end, which runs what was posted before it.
#include "net/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::net {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<EventLoop> NewLoop() {
  Result<std::unique_ptr<EventLoop>> loop = EventLoop::Start();
  EXPECT_TRUE(loop.ok()) << loop.error().message();
  return loop.ok() ? std::move(loop).value() : nullptr;
}

// Waits (with a bound that only catches a hang) until `done` holds.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 30s, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// In each test the loop comes last: it ends first, running what was posted
// to it while what those tasks use still exists.

TEST(EventLoop, TasksFromManyThreadsAllRunOnTheLoopInEachThreadsOrder) {
  constexpr int kThreads = 8, kPosts = 2000;
  // Touched by the loop's thread only.
  std::vector<int> last(kThreads, -1);
  int out_of_order = 0, off_loop = 0, ran = 0;
  Latch all;
  std::vector<std::thread> posters;
  auto loop = NewLoop();
  ASSERT_NE(loop, nullptr);
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        loop->Post([&, t, i] {
          if (!loop->InLoopThread()) ++off_loop;
          if (last[t] != i - 1) ++out_of_order;
          last[t] = i;
          if (++ran == kThreads * kPosts) all.Open();
        });
      }
    });
  }
  for (std::thread& t : posters) t.join();
  ASSERT_TRUE(all.Wait());
  EXPECT_FALSE(loop->InLoopThread());
  loop->Post([&] {
    EXPECT_EQ(ran, kThreads * kPosts);
    EXPECT_EQ(out_of_order, 0);
    EXPECT_EQ(off_loop, 0);
  });
}

TEST(EventLoop, ATaskPostedByATaskRunsOnALaterTurn) {
  std::vector<int> order;
  Latch done;
  auto loop = NewLoop();
  ASSERT_NE(loop, nullptr);
  loop->Post([&] {
    loop->Post([&] {
      order.push_back(3);
      done.Open();
    });
    order.push_back(1);
  });
  loop->Post([&] { order.push_back(2); });
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(EventLoop, TimersFireInOrderOfDueTimeAndDisarmedOnesNever) {
  std::vector<int> fired;
  Latch done;
  auto t1 = std::make_unique<Timer>([&] { fired.push_back(1); });
  auto t2 = std::make_unique<Timer>([&] { fired.push_back(2); });
  auto t3 = std::make_unique<Timer>([&] { fired.push_back(3); });
  auto gone = std::make_unique<Timer>([&] { fired.push_back(99); });
  auto last = std::make_unique<Timer>([&] { done.Open(); });
  auto loop = NewLoop();
  ASSERT_NE(loop, nullptr);
  loop->Post([&] {
    loop->Arm(t3.get(), 60ms);
    loop->Arm(t1.get(), 20ms);
    loop->Arm(t2.get(), 1h);
    loop->Arm(t2.get(), 40ms);  // moved earlier
    loop->Arm(gone.get(), 30ms);
    loop->Disarm(gone.get());
    loop->Arm(last.get(), 100ms);
  });
  ASSERT_TRUE(done.Wait());
  loop->Post([&] {
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(t1->armed());
    // Timers go on the loop's thread.
    t1.reset();
    t2.reset();
    t3.reset();
    gone.reset();
    last.reset();
  });
}

TEST(EventLoop, ATimerMayArmItselfAgainAndDestroyItself) {
  int ticks = 0;
  Latch done;
  Timer* self = nullptr;
  auto loop = NewLoop();
  ASSERT_NE(loop, nullptr);
  loop->Post([&] {
    self = new Timer([&] {
      if (++ticks < 5) {
        loop->Arm(self, 0ms);
        return;
      }
      done.Open();
      delete self;  // its last act: the captures go with it
    });
    loop->Arm(self, 1ms);
  });
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(ticks, 5);
}

TEST(EventLoop, ItsEndRunsEveryTaskPostedBeforeIt) {
  std::atomic<int> ran{0};
  {
    auto loop = NewLoop();
    ASSERT_NE(loop, nullptr);
    EventLoop* l = loop.get();
    for (int i = 0; i < 100; ++i) {
      loop->Post([&ran, l] {
        ++ran;
        l->Post([&ran] { ++ran; });
      });
    }
  }
  EXPECT_EQ(ran.load(), 200);
}

TEST(EventLoop, ArmedTimersDoNotHoldItsEnd) {
  bool fired = false;
  Timer* never = nullptr;
  {
    auto loop = NewLoop();
    ASSERT_NE(loop, nullptr);
    Latch armed;
    loop->Post([&] {
      never = new Timer([&] { fired = true; });
      loop->Arm(never, 1h);
      armed.Open();
    });
    ASSERT_TRUE(armed.Wait());
  }
  EXPECT_FALSE(fired);
  EXPECT_FALSE(never->armed());
  delete never;
}

}  // namespace
}  // namespace corvane::net
