// Timers on a loop (base/loop.h, base/timer_heap.h), driven by a manual loop
// whose clock moves only when the test says: the order of firing (due time,
// then arming), moving and disarming, many timers armed and disarmed in a
// mixed order, and a timer that arms itself again at once.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "base/timer_heap.h"
#include "manual_loop.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ManualLoop;

TEST(Timers, FireByDueTimeThenByArmingAndMovedOrDisarmedOnesAsLastSet) {
  ManualLoop loop;
  std::vector<int> fired;
  std::vector<std::unique_ptr<Timer>> t;
  for (int i = 0; i < 6; ++i) t.push_back(std::make_unique<Timer>([&fired, i] { fired.push_back(i); }));
  loop.Arm(t[0].get(), 30ms);
  loop.Arm(t[1].get(), 10ms);
  loop.Arm(t[2].get(), 20ms);
  loop.Arm(t[3].get(), 20ms);  // due with 2, armed after it
  loop.Arm(t[4].get(), 5ms);
  loop.Arm(t[4].get(), 40ms);  // moved later
  loop.Arm(t[5].get(), 1ms);
  loop.Disarm(t[5].get());
  loop.Advance(25ms);
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(t[0]->armed());
  EXPECT_FALSE(t[1]->armed());
  loop.Advance(1h);
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3, 0, 4}));
  EXPECT_FALSE(loop.has_timers());
}

TEST(Timers, ManyArmedAndDisarmedInAnyOrderStillFireInOrder) {
  ManualLoop loop;
  std::mt19937 rng(7);
  std::vector<int64_t> fired_at;
  std::vector<std::unique_ptr<Timer>> timers;
  std::vector<int64_t> due(500);
  for (int i = 0; i < 500; ++i) {
    timers.push_back(std::make_unique<Timer>([&, i] { fired_at.push_back(due[i]); }));
  }
  int expected = 0;
  for (int i = 0; i < 500; ++i) {
    due[i] = static_cast<int64_t>(rng() % 1000);
    loop.Arm(timers[i].get(), std::chrono::milliseconds(due[i]));
  }
  // Every third one is disarmed, or destroyed while armed.
  for (int i = 0; i < 500; i += 3) {
    if (i % 2) {
      loop.Disarm(timers[i].get());
    } else {
      timers[i].reset();
    }
  }
  for (int i = 0; i < 500; ++i) expected += i % 3 != 0;
  loop.Advance(2s);
  ASSERT_EQ(static_cast<int>(fired_at.size()), expected);
  EXPECT_TRUE(std::is_sorted(fired_at.begin(), fired_at.end()));
}

TEST(Timers, ATimerThatArmsItselfAtOnceWaitsForTheNextTurn) {
  // On a real loop each turn also waits on the sockets: a timer that fired
  // again within its own turn would keep them waiting for ever.
  TimerHeap heap;
  ManualLoop owner;
  int ticks = 0;
  Timer* self = nullptr;
  Timer again([&] {
    ++ticks;
    heap.Arm(&owner, self, owner.Now());
  });
  self = &again;
  heap.Arm(&owner, &again, owner.Now());
  heap.FireDue(owner.Now());
  EXPECT_EQ(ticks, 1);
  heap.FireDue(owner.Now());
  EXPECT_EQ(ticks, 2);
  heap.Disarm(&again);
}

}  // namespace
}  // namespace corvane
