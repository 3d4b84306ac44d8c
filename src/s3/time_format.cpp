#include "s3/time_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/civil_time.h"

namespace corvane::s3 {

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<TimePoint> FromFields(int y, int mo, int d, int h, int mi, int s, long nanos) {
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::optional<int64_t> seconds = UnixFromCivil({y, mo, d, h, mi, s});
  if (!seconds) return std::nullopt;  // a year beyond any the clock holds
  const int64_t t = *seconds;
  // The clock counts nanoseconds in 64 bits and so spans only the years 1678
  // to 2261. A time outside that span (a "never expires" 9999-12-31, say) has
  // no value here and reads as no time at all rather than overflowing. A
  // day's margin leaves callers room to add small offsets.
  constexpr int64_t kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(TimePoint::max().time_since_epoch())
          .count() -
      86400;
  if (t > kLimit || t < -kLimit) return std::nullopt;
  return TimePoint(std::chrono::seconds(t)) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(
             std::chrono::nanoseconds(nanos));
}

// The decimal digits of s[at, at + n); -1 when one of them is none. For
// the usual form of a date, read without sscanf, which costs a listing's
// thousand keys (and every reply's Date) more than the rest of its reading.
int Digits(std::string_view s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<TimePoint> ParseIso8601(std::string_view sv) {
  int y, mo, d, h, mi, sec, n = 0;
  if (sv.size() >= 19 && sv[4] == '-' && sv[7] == '-' && sv[10] == 'T' && sv[13] == ':' &&
      sv[16] == ':' && (y = Digits(sv, 0, 4)) >= 0 && (mo = Digits(sv, 5, 2)) >= 0 &&
      (d = Digits(sv, 8, 2)) >= 0 && (h = Digits(sv, 11, 2)) >= 0 &&
      (mi = Digits(sv, 14, 2)) >= 0 && (sec = Digits(sv, 17, 2)) >= 0) {
    // YYYY-MM-DDTHH:MM:SS, the form every store writes.
  } else {
    std::string s(sv);
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &n) !=
            6 ||
        n != 19) {
      return std::nullopt;
    }
  }
  std::string_view rest = sv.substr(19);
  long nanos = 0;
  if (!rest.empty() && rest[0] == '.') {
    rest.remove_prefix(1);
    long scale = 100000000;
    while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
      nanos += (rest[0] - '0') * scale;
      scale /= 10;
      rest.remove_prefix(1);
    }
  }
  if (rest != "Z" && rest != "+00:00" && rest != "") return std::nullopt;
  return FromFields(y, mo, d, h, mi, sec, nanos);
}

std::string FormatHttpDate(TimePoint t) {
  static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  const int64_t secs =
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  const CivilTime c = CivilFromUnix(secs);
  // 1970-01-01 was a Thursday.
  const int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  const int64_t weekday = ((days % 7) + 7) % 7;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[weekday], c.day,
                kMonths[c.month - 1], c.year, c.hour, c.minute, c.second);
  return buf;
}

std::optional<TimePoint> ParseHttpDate(std::string_view sv) {
  char wday[8], mon[8], zone[8];
  int d, y, h, mi, sec;
  // "Mon, 02 Jan 2006 15:04:05 GMT", the form every server writes.
  if (sv.size() == 29 && sv[0] != ' ' && sv[1] != ' ' && sv[2] != ' ' && sv[3] == ',' &&
      sv[4] == ' ' && sv[7] == ' ' && sv[8] != ' ' && sv[9] != ' ' && sv[10] != ' ' &&
      sv[11] == ' ' && sv[16] == ' ' && sv[19] == ':' && sv[22] == ':' && sv[25] == ' ' &&
      sv.substr(26) == "GMT" && (d = Digits(sv, 5, 2)) >= 0 && (y = Digits(sv, 12, 4)) >= 0 &&
      (h = Digits(sv, 17, 2)) >= 0 && (mi = Digits(sv, 20, 2)) >= 0 &&
      (sec = Digits(sv, 23, 2)) >= 0) {
    std::memcpy(mon, sv.data() + 8, 3);
    mon[3] = '\0';
  } else {
    std::string s(sv);
    if (std::sscanf(s.c_str(), "%3s, %d %3s %d %d:%d:%d %3s", wday, &d, mon, &y, &h, &mi, &sec,
                    zone) != 8 ||
        std::strcmp(zone, "GMT") != 0) {
      return std::nullopt;
    }
  }
  for (int i = 0; i < 12; ++i) {
    if (std::strcmp(mon, kMonths[i]) == 0) return FromFields(y, i + 1, d, h, mi, sec, 0);
  }
  return std::nullopt;
}

}  // namespace corvane::s3
