// Cancellation of the run context: children follow their parent, a context
// given grace outlives its parent's cancellation by the grace only, and
// Abandon ends every grace at once.
#include "base/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(Context, ChildrenFollowTheirParentNeverTheOtherWay) {
  Context root;
  Context child = root.WithCancel();
  child.Cancel();
  EXPECT_FALSE(root.cancelled());
  Context other = root.WithCancel();
  root.Cancel();
  EXPECT_TRUE(other.cancelled());
  EXPECT_TRUE(other.Err().Is(ContextCanceled()));
}

TEST(Context, GraceRunsOnlyAfterTheParentIsCancelled) {
  Context root;
  Context cleanup = root.WithGrace(50ms);
  EXPECT_TRUE(cleanup.deadline().has_value());
  EXPECT_FALSE(root.deadline().has_value());
  // Not cancelled with the parent, nor before the grace ends...
  std::this_thread::sleep_for(80ms);
  EXPECT_FALSE(cleanup.cancelled());
  root.Cancel();
  EXPECT_FALSE(cleanup.cancelled());
  // ...but once it has, and so are the contexts derived from it.
  Context derived = cleanup.WithCancel();
  EXPECT_FALSE(cleanup.SleepFor(10s));
  EXPECT_TRUE(cleanup.cancelled());
  EXPECT_TRUE(derived.cancelled());
}

TEST(Context, SleepInAGraceEndsWhenTheGraceDoes) {
  Context root;
  Context cleanup = root.WithGrace(30ms);
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    root.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(cleanup.SleepFor(30s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  canceller.join();
}

TEST(Context, AbandonEndsEveryGraceAtOnce) {
  Context root;
  Context run = root.WithCancel();
  Context cleanup = run.WithGrace(1h);
  std::thread abandoner([&] {
    std::this_thread::sleep_for(20ms);
    run.Abandon();  // from any context of the root
  });
  EXPECT_FALSE(cleanup.SleepFor(30s));
  abandoner.join();
  EXPECT_TRUE(cleanup.cancelled());
  EXPECT_TRUE(run.cancelled());
  // A grace asked for after the abandon is over before it starts.
  EXPECT_TRUE(root.WithGrace(1h).cancelled());
}

}  // namespace
}  // namespace corvane
