// The credentials document that a credential process prints and that the
// container credentials endpoint and the instance metadata service return:
// one JSON object with "AccessKeyId", "SecretAccessKey", the session token
// under "SessionToken" (credential process) or "Token" (the HTTP services),
// and an optional ISO 8601 "Expiration". Other members ("Version", "Code",
// "Type", "LastUpdated", ...) are ignored.
//
// Thread-safety: pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "s3/credentials.h"

namespace corvane::s3 {

/// Reads the document `text`. A member's string value is taken as it is; a
/// number, true, false or null as its JSON text; an object or array as "". A
/// member given twice counts with its last value. An "Expiration" that is
/// not ISO 8601 leaves the credentials without expiry. The credentials get
/// `source` as their source name.
///
/// Fails with "invalid JSON object" when `text` is not exactly one JSON
/// object (malformed escapes and bad UTF-8 included), and with "credentials
/// document lacks AccessKeyId or SecretAccessKey" when either is empty.
/// Never throws.
Result<Credentials> ReadCredentialsJson(std::string_view text, std::string_view token_key,
                                        std::string source);

}  // namespace corvane::s3
