// Which failed requests are sent again, and how long to wait before each
// retry.
//
// Thread-safety: pure functions (the random source is the caller's).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace corvane::s3 {

/// True when `err` (a failed request's error) may be retried: never for a
/// cancellation or an expired/invalid token; always for InternalError,
/// RequestTimeTooSkewed, SlowDown and a text with "connection reset" or
/// "connection timed out"; otherwise for status 500, throttling, the
/// time-out codes and a temporary network failure before any reply.
bool IsRetryable(const Error& err);

/// True for throttling: status 429, 502, 503 or 504, or a throttling code.
bool IsThrottle(const Error& err);

/// True when `err` says the request's credentials have expired
/// (ExpiredToken, ExpiredTokenException, RequestExpired): they are fetched
/// again before the next attempt.
bool ExpiredCredentials(const Error& err);

/// The most seconds a Retry-After adds to one wait: the backoff's own
/// ceiling. A store may ask for a pause, but no store holds a run longer
/// than this per retry.
inline constexpr int64_t kMaxRetryAfterSeconds = 300;

/// Returns a uniformly drawn integer in [0, bound).
using RandomBelowFn = std::function<uint64_t(uint64_t bound)>;

/// The wait before retry `n` (0 for the first retry): 2^n * (d + r), r drawn
/// from [0, d), d = 30 ms or 500 ms when `throttle`; above 300 s (or when
/// the shift overflows) 150 s plus a draw from [0, 150 s). `retry_after`
/// seconds (a throttling 429/503 reply's Retry-After) are added, at most
/// kMaxRetryAfterSeconds of them.
std::chrono::nanoseconds RetryDelay(int n, bool throttle,
                                    std::optional<int64_t> retry_after_seconds,
                                    const RandomBelowFn& random_below);

/// What follows attempt `attempt` (0 for the first) of a request that
/// failed with `err`: another attempt after `wait`, or none.
struct RetryStep {
  bool again = false;
  std::chrono::nanoseconds wait{0};
};

/// The step after a failed attempt: another one, while `attempt` is below
/// `retry_count` and `err` is retryable, after RetryDelay (its Retry-After
/// taken from `retry_after_header`, the reply's header or null).
RetryStep NextAttempt(int attempt, int retry_count, const Error& err,
                      const std::string* retry_after_header, const RandomBelowFn& random_below);

/// The Retry-After seconds to honour for `err`: only for a throttling reply
/// with status 429 or 503 whose header is a whole number of seconds (any
/// number of digits), and never more than kMaxRetryAfterSeconds.
std::optional<int64_t> RetryAfterSeconds(const Error& err, const std::string* header);

}  // namespace corvane::s3
