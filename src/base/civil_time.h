// UTC civil time (year, month, day, hour, minute, second on the proleptic
// Gregorian calendar) and seconds since the Unix epoch, converted both ways.
// Plain arithmetic on <chrono>'s calendar types: no time zone and no call
// into the operating system, so every host gives the same answer (POSIX
// timegm has no counterpart of that name on Windows, and gmtime_r is spelt
// gmtime_s there with its arguments swapped).
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>

namespace corvane {

struct CivilTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

/// Seconds since 1970-01-01T00:00:00Z of `t` read as UTC. A field beyond its
/// range carries into the next larger one, as timegm does: 31 February is
/// 3 March (2 March in a leap year), second 60 is the next minute's first,
/// and negative values borrow. nullopt when the year, after months have
/// carried, lies outside -32767..32767 (what the calendar types hold).
std::optional<int64_t> UnixFromCivil(const CivilTime& t);

/// The UTC civil time at `unix_seconds`; times before the epoch count back
/// (-1 is 1969-12-31T23:59:59). Meaningful for years -32767..32767.
CivilTime CivilFromUnix(int64_t unix_seconds);

}  // namespace corvane
