/*
 * Checks that wrapping an error adds text in front while the cause, its detail and its code stay
 * reachable through the chain. The context tests check that cancellation passes from parent to
 * child only and cuts a sleep short.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/context.h"

namespace corvane {
namespace {

struct StatusDetail : ErrorDetail {
  int status = 0;
};

TEST(ErrorTest, WrapKeepsCauseAndSentinel) {
  Error sentinel = Error::New("http error");
  Error detailed = Error::WithDetail("POST http://x: 403", std::make_shared<StatusDetail>(), sentinel);
  Error wrapped = Error::Wrap("issue fetching creds", Error::Wrap("error in response", detailed));
  EXPECT_EQ(wrapped.message(), "issue fetching creds: error in response: POST http://x: 403");
  EXPECT_TRUE(wrapped.Is(sentinel));
  // Is compares identity, not text, so a sentinel has to be one shared value.
  EXPECT_FALSE(wrapped.Is(Error::New("http error")));  // same text, other value
  EXPECT_NE(wrapped.As<StatusDetail>(), nullptr);
  // Wrapping a success stays a success, so a result can be wrapped without testing it first.
  EXPECT_TRUE(Error::Wrap("x", Error()).ok());
}

TEST(ErrorTest, CodeIsFoundThroughTheChain) {
  Error s3 = Error::WithCode("SlowDown", "SlowDown: Please reduce your request rate.");
  Error outer = Error::Wrap("upload multipart failed", s3);
  EXPECT_EQ(outer.code(), "SlowDown");
  // The wrapper has no code itself; code() found it in the cause.
  EXPECT_EQ(outer.own_code(), "");
  EXPECT_EQ(Error::New("plain").code(), "");
}

TEST(ContextTest, ChildIsCancelledWithParentButNotTheOtherWay) {
  Context root;
  Context a = root.WithCancel();
  Context b = root.WithCancel();
  a.Cancel();
  EXPECT_TRUE(a.cancelled());
  EXPECT_FALSE(root.cancelled());
  EXPECT_FALSE(b.cancelled());
  root.Cancel();
  EXPECT_TRUE(b.cancelled());
  EXPECT_TRUE(b.Err().Is(ContextCanceled()));
}

TEST(ContextTest, SleepEndsAtCancellation) {
  Context ctx;
  // The context is captured by value, so cancelling this copy must also wake the sleeper on the
  // original.
  std::thread t([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ctx.Cancel();
  });
  EXPECT_FALSE(ctx.SleepFor(std::chrono::seconds(30)));
  t.join();
  // True means the full time passed without cancellation.
  EXPECT_TRUE(Context().SleepFor(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace corvane
