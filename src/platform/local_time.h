// The host's local time zone, for the clock times the log shows. Only the
// zone's offset comes from the system; turning seconds into a calendar date
// and time of day is base/civil_time's plain arithmetic.
//
// Thread-safety: safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace corvane::platform {

/// Seconds that local time is ahead of UTC at the instant `t` (negative west
/// of Greenwich), daylight saving time included; 0 when the host cannot
/// tell.
int64_t LocalUtcOffsetSeconds(std::chrono::system_clock::time_point t);

}  // namespace corvane::platform
