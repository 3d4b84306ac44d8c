/*
 * Checks that wrapped errors still yield their cause, detail and code, that cancellation passes
 * from a context down to its children and cuts a sleep short, and that reading a missing value
 * from a Result ends the process.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "base/context.h"

namespace corvane {
namespace {

struct StatusDetail : ErrorDetail {
  int status = 0;
};

TEST(ErrorTest, WrapKeepsCauseAndSentinel) {
  Error sentinel = Error::New("http error");
  // The sentinel goes in as the cause: its text "http error" stays out of the message, yet Is
  // still finds it beneath two wraps.
  Error detailed = Error::WithDetail("POST http://x: 403", std::make_shared<StatusDetail>(), sentinel);
  Error wrapped = Error::Wrap("issue fetching creds", Error::Wrap("error in response", detailed));
  EXPECT_EQ(wrapped.message(), "issue fetching creds: error in response: POST http://x: 403");
  EXPECT_TRUE(wrapped.Is(sentinel));
  EXPECT_FALSE(wrapped.Is(Error::New("http error")));  // same text, other value
  EXPECT_NE(wrapped.As<StatusDetail>(), nullptr);
  EXPECT_TRUE(Error::Wrap("x", Error()).ok());
}

TEST(ErrorTest, CodeIsFoundThroughTheChain) {
  Error s3 = Error::WithCode("SlowDown", "SlowDown: Please reduce your request rate.");
  Error outer = Error::Wrap("upload multipart failed", s3);
  EXPECT_EQ(outer.code(), "SlowDown");
  // Wrap puts no code on the new outer layer; code() finds the one beneath it, while own_code()
  // looks at the outer layer alone.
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
  // The thread cancels a copy of ctx, so the sleep is cut short only because copies share one
  // cancellation state.
  std::thread t([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ctx.Cancel();
  });
  EXPECT_FALSE(ctx.SleepFor(std::chrono::seconds(30)));
  t.join();
  EXPECT_TRUE(Context().SleepFor(std::chrono::milliseconds(1)));
}

// Reaching for a value that is not there ends the process with the error's
// message (its control characters escaped), in every build type, instead of
// reading an empty optional. Each accessor checks for itself.
TEST(ResultDeathTest, ReachingForTheValueOfAnErrorAbortsWithItsMessage) {
  // This style runs the test binary afresh for each death check instead of carrying on from a bare
  // fork, which is risky once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using Reach = std::function<void(Result<std::string>&)>;
  const std::pair<const char*, Reach> accessors[] = {
      {"value()", [](Result<std::string>& r) { (void)r.value().size(); }},
      {"const value()", [](Result<std::string>& r) { (void)std::as_const(r).value().size(); }},
      {"value() &&", [](Result<std::string>& r) { std::string s = std::move(r).value(); }},
      {"*", [](Result<std::string>& r) { (void)(*r).size(); }},
      {"const *", [](Result<std::string>& r) { (void)(*std::as_const(r)).size(); }},
      {"->", [](Result<std::string>& r) { (void)r->size(); }},
      {"const ->", [](Result<std::string>& r) { (void)std::as_const(r)->size(); }},
  };
  for (const auto& [name, reach] : accessors) {
    Result<std::string> r = Error::New("no such key \x1b]0;title\x07");
    // The four backslashes reach the regex as two and match one literal backslash, so the raw
    // escape byte would not pass.
    EXPECT_DEATH(reach(r), "Result::value\\(\\) on an error: no such key \\\\x1b") << name;
  }
  // An ok Error leaves the Result with neither a value nor a failure to report, so the abort has
  // its own message.
  Result<std::string> neither = Error();
  EXPECT_DEATH((void)neither.value(), "made from an ok Error");
}

}  // namespace
}  // namespace corvane
