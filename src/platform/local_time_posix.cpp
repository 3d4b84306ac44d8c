// POSIX implementation of the local time zone: localtime_r reads TZ and the
// zone files and reports the offset in tm_gmtoff.
//
// Thread-safety: see local_time.h (localtime_r, not the shared localtime).
#include <time.h>

#include "platform/local_time.h"

namespace corvane::platform {

int64_t LocalUtcOffsetSeconds(std::chrono::system_clock::time_point t) {
  const time_t secs = static_cast<time_t>(
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
  struct tm local {};
  if (localtime_r(&secs, &local) == nullptr) return 0;
  return static_cast<int64_t>(local.tm_gmtoff);
}

}  // namespace corvane::platform
