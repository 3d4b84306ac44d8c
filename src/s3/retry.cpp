/*
 * Judges a failed request by its error's code, status, text or transport cause, and works out the
 * wait before the next attempt. S3Call enters through NextAttempt, which checks the attempt count
 * and IsRetryable, then gives RetryDelay the throttle verdict and the seconds read from the
 * reply's header. IsThrottle thus serves twice: it makes an error retryable and picks the longer
 * backoff. No state is kept here, so the caller counts the attempts.
 */
#include "s3/retry.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/context.h"
#include "net/http.h"
#include "s3/errors.h"

namespace corvane::s3 {

namespace {

template <size_t N>
bool OneOf(const std::string& code, const std::array<std::string_view, N>& list) {
  for (std::string_view c : list) {
    if (code == c) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 11> kThrottleCodes = {
    "ProvisionedThroughputExceededException",
    "ThrottledException",
    "Throttling",
    "ThrottlingException",
    "RequestLimitExceeded",
    "RequestThrottled",
    "RequestThrottledException",
    "TooManyRequestsException",
    "PriorRequestNotComplete",
    "TransactionInProgressException",
    "EC2ThrottledException",
};
constexpr std::array<std::string_view, 4> kTimeoutCodes = {
    "RequestTimeout", "ResponseTimeout", "RequestTimeoutException", "RequestExpired"};
// SlowDown is retried from here but is not among kThrottleCodes, so it gets the 500 ms base only
// when its status is a throttling one.
constexpr std::array<std::string_view, 3> kAlwaysCodes = {"InternalError", "RequestTimeTooSkewed",
                                                          "SlowDown"};
constexpr std::array<std::string_view, 3> kNeverCodes = {"ExpiredToken", "ExpiredTokenException",
                                                         "InvalidToken"};

}  // namespace

bool IsThrottle(const Error& err) {
  int status = StatusCode(err);
  if (status == 429 || status == 502 || status == 503 || status == 504) return true;
  return OneOf(err.code(), kThrottleCodes);
}

// S3Call expires the kept credentials on these codes before it asks NextAttempt. Of the three,
// RequestExpired is retryable through kTimeoutCodes, while the other two are in kNeverCodes.
bool ExpiredCredentials(const Error& err) {
  const std::string code = err.code();
  return code == "ExpiredToken" || code == "ExpiredTokenException" || code == "RequestExpired";
}

RetryStep NextAttempt(int attempt, int retry_count, const Error& err,
                      const std::string* retry_after_header, const RandomBelowFn& random_below) {
  RetryStep step;
  // `attempt` counts from 0, so a retry_count of 3 allows four attempts: 0, 1 and 2 may be
  // followed by another, 3 may not.
  if (err.ok() || attempt >= retry_count || !IsRetryable(err)) return step;
  step.again = true;
  step.wait = RetryDelay(attempt, IsThrottle(err), RetryAfterSeconds(err, retry_after_header),
                         random_below);
  return step;
}

bool IsRetryable(const Error& err) {
  if (err.ok()) return false;
  const std::string code = err.code();
  if (code == "RequestCanceled" || err.Is(ContextCanceled())) return false;
  // Tested before the text and status checks, so a token error ends the request even when it comes
  // with a retryable status such as 503.
  if (OneOf(code, kNeverCodes)) return false;
  if (OneOf(code, kAlwaysCodes)) return true;
  const std::string& text = err.message();
  if (text.find("connection reset") != std::string::npos ||
      text.find("connection timed out") != std::string::npos) {
    return true;
  }
  if (StatusCode(err) == 500 || IsThrottle(err)) return true;
  if (OneOf(code, kTimeoutCodes)) return true;
  // Without a TransportError in the chain there is no sign that the failure was temporary, so it
  // is not retried.
  if (code == "RequestError") {
    const net::TransportError* t = err.As<net::TransportError>();
    return t != nullptr && t->temporary();
  }
  return false;
}

std::chrono::nanoseconds RetryDelay(int n, bool throttle,
                                    std::optional<int64_t> retry_after_seconds,
                                    const RandomBelowFn& random_below) {
  using std::chrono::nanoseconds;
  const int64_t d = throttle ? 500'000'000 : 30'000'000;
  const int64_t base = d + static_cast<int64_t>(random_below(static_cast<uint64_t>(d)));
  constexpr int64_t kCap = 300'000'000'000;
  constexpr int64_t kHalfCap = 150'000'000'000;
  int64_t delay = 0;
  // A shift by 62 is still valid, but 2^62 times either base would not fit in int64_t. Smaller n
  // can overflow too, which the checked multiplication catches.
  bool too_long = n >= 62;
  if (!too_long) {
    int64_t factor = int64_t{1} << n;
    too_long = __builtin_mul_overflow(factor, base, &delay) || delay > kCap;
  }
  // Replaces whatever the multiplication left in `delay`. When throttled, n = 9 gives at least 512
  // * 0.5 s = 256 s and may pass the cap; n = 10 gives at least 512 s and always lands here.
  if (too_long) delay = kHalfCap + static_cast<int64_t>(random_below(kHalfCap));
  if (retry_after_seconds) {
    // Held to the bound here too, so that the sum stays far from overflow
    // whoever computed the seconds.
    const int64_t added = std::clamp<int64_t>(*retry_after_seconds, 0, kMaxRetryAfterSeconds);
    delay += added * 1'000'000'000;
  }
  return nanoseconds(delay);
}

std::optional<int64_t> RetryAfterSeconds(const Error& err, const std::string* header) {
  int status = StatusCode(err);
  if (!header || (status != 429 && status != 503) || !IsThrottle(err)) return std::nullopt;
  if (header->empty()) return std::nullopt;
  // Digits are read however many there are; the value stops growing at
  // the bound, so no number a store writes can overflow it.
  int64_t v = 0;
  // A sign, a blank or a date rejects the whole header. "0120" gives 120; "999" goes 9, 99, then
  // 300, and further digits leave it at 300.
  for (char c : *header) {
    if (c < '0' || c > '9') return std::nullopt;
    v = std::min<int64_t>(v * 10 + (c - '0'), kMaxRetryAfterSeconds);
  }
  return v;
}

}  // namespace corvane::s3
