// Windows implementation of the local time zone: the instant as UTC
// calendar time, turned into local time by the system's zone rules (daylight
// saving time of that instant's year included); the offset is the
// difference.
//
// Thread-safety: see local_time.h.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/local_time.h"

namespace corvane::platform {

namespace {

int64_t Ticks(const SYSTEMTIME& st) {
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

}  // namespace

int64_t LocalUtcOffsetSeconds(std::chrono::system_clock::time_point t) {
  // 100-nanosecond ticks since 1601-01-01, whole seconds only.
  constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
  const int64_t secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  const uint64_t ticks = static_cast<uint64_t>(secs * 10000000LL + kUnixEpochTicks);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&ft, &utc)) return 0;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return 0;
  return (Ticks(local) - Ticks(utc)) / 10000000LL;
}

}  // namespace corvane::platform
