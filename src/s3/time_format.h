// Time stamps in the forms the object store and the credential services use.
//
// Thread-safety: pure functions.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::s3 {

using TimePoint = std::chrono::system_clock::time_point;

/// Both parsers give nullopt for a time the clock cannot hold (before 1678
/// or after 2261).
///
/// Parses ISO 8601 UTC times as S3 and STS write them:
/// "2013-09-17T00:00:00Z", "2013-09-17T00:00:00.000Z", "...+00:00".
std::optional<TimePoint> ParseIso8601(std::string_view s);

/// Parses an HTTP date (RFC 7231 IMF-fixdate): "Fri, 24 May 2013 00:00:00 GMT".
std::optional<TimePoint> ParseHttpDate(std::string_view s);

/// Writes `t` (whole seconds; a fraction is dropped) as an IMF-fixdate, the
/// form ParseHttpDate reads.
std::string FormatHttpDate(TimePoint t);

}  // namespace corvane::s3
