/*
 * Checks how a channel hands values between threads, with and without a buffer, and how stopping
 * and closing end a blocked call. Producers and consumers run on threads of their own and are
 * joined before their results are judged. Closing refuses new values but still lets queued ones
 * out, so receive loops can run until they get no value.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

TEST(ChannelTest, UnbufferedSendReturnsOnlyOnceTaken) {
  Channel<int> ch;
  std::atomic<int> received{0};
  std::thread consumer([&] {
    while (auto v = ch.Receive()) {
      // The count goes up only after this check, so it equals the number of earlier values, and
      // value i must arrive as number i.
      EXPECT_EQ(*v, received.load());
      received.fetch_add(1);
    }
  });
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(ch.Send(i));
    // The consumer took value i, so it has finished with every earlier one.
    EXPECT_GE(received.load(), i) << "send returned before the value was taken";
  }
  ch.Close();
  consumer.join();
  EXPECT_EQ(received.load(), 100);
}

TEST(ChannelTest, StoppedSendDeliversNothing) {
  Channel<std::string> ch;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(ch.Send("x", stop.get_token()));
  // Without the close, Receive on an empty channel would wait for a value that never comes.
  ch.Close();
  EXPECT_FALSE(ch.Receive().has_value());
}

TEST(ChannelTest, BlockedUnbufferedSendIsWithdrawnOnStop) {
  Channel<int> ch;
  std::stop_source stop;
  // Starts as true so that only the result of Send can make it false; it is read after the join.
  bool sent = true;
  std::thread producer([&] { sent = ch.Send(7, stop.get_token()); });
  // The stop may come before Send starts or while it waits; the result must be the same.
  stop.request_stop();
  producer.join();
  EXPECT_FALSE(sent);
  ch.Close();
  EXPECT_FALSE(ch.Receive().has_value());  // nothing was left behind
}

TEST(ChannelTest, BoundedQueueFillsThenDrainsAfterClose) {
  Channel<int> ch(3);
  EXPECT_TRUE(ch.Send(1));
  EXPECT_TRUE(ch.Send(2));
  EXPECT_TRUE(ch.Send(3));  // no receiver needed up to the capacity
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(ch.Send(4, stop.get_token()));  // full, and told to stop
  std::thread producer([&] { EXPECT_TRUE(ch.Send(5)); });  // waits for room
  EXPECT_EQ(ch.Receive(), 1);
  // Joined before the close, or the close could overtake Send(5) and have it refused.
  producer.join();
  ch.Close();
  EXPECT_FALSE(ch.Send(6));
  std::vector<int> rest;
  while (auto v = ch.Receive()) rest.push_back(*v);
  // The refused 4 and 6 left no trace.
  EXPECT_EQ(rest, (std::vector<int>{2, 3, 5}));
}

TEST(ChannelTest, ReceiveEndsOnStopWhenEmpty) {
  Channel<int> ch;
  std::stop_source stop;
  std::thread t([&] { EXPECT_FALSE(ch.Receive(stop.get_token()).has_value()); });
  stop.request_stop();
  t.join();
}

TEST(ChannelTest, ManyProducersOneConsumer) {
  Channel<int> ch;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < 250; ++i) ASSERT_TRUE(ch.Send(1));
    });
  }
  // Closing waits for all producers, so no Send meets a closed channel. It needs its own thread:
  // the producers block until the loop below takes their values, so joining them here first would
  // hang.
  std::thread closer([&] {
    for (auto& t : producers) t.join();
    ch.Close();
  });
  int sum = 0;
  while (auto v = ch.Receive()) sum += *v;
  closer.join();
  EXPECT_EQ(sum, 1000);
}

}  // namespace
}  // namespace corvane
