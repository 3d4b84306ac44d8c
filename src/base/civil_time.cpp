// Thread-safety: see civil_time.h.
#include "base/civil_time.h"

#include <chrono>

namespace corvane {

namespace {

// Division rounding toward negative infinity, so that month -1 borrows a
// whole year.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::optional<int64_t> UnixFromCivil(const CivilTime& t) {
  using namespace std::chrono;
  // Months carry into years first: the calendar types take only 1..12.
  const int64_t months = static_cast<int64_t>(t.month) - 1;
  const int64_t y = t.year + FloorDiv(months, 12);
  const int64_t m = months - FloorDiv(months, 12) * 12 + 1;
  if (y < static_cast<int>(year::min()) || y > static_cast<int>(year::max())) return std::nullopt;
  // Days, hours, minutes and seconds carry by plain addition from the first
  // of the month, which gives timegm's normalisation for any value.
  const sys_days first = year{static_cast<int>(y)} / month{static_cast<unsigned>(m)} / day{1};
  const int64_t day_count = static_cast<int64_t>(first.time_since_epoch().count()) + t.day - 1;
  return day_count * 86400 + static_cast<int64_t>(t.hour) * 3600 +
         static_cast<int64_t>(t.minute) * 60 + t.second;
}

CivilTime CivilFromUnix(int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds at{seconds{unix_seconds}};
  const sys_days date = floor<days>(at);  // floor: times before the epoch too
  const year_month_day ymd{date};
  const hh_mm_ss<seconds> hms{at - date};
  CivilTime t;
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  t.hour = static_cast<int>(hms.hours().count());
  t.minute = static_cast<int>(hms.minutes().count());
  t.second = static_cast<int>(hms.seconds().count());
  return t;
}

}  // namespace corvane
