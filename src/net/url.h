// Reading a request address by the generic URI syntax (RFC 3986) before
// anything is sent, so that an address that cannot be a request fails as
// such instead of as a network failure: scheme, authority (user information,
// a host name, an IPv4 address or a bracketed IPv6 literal, a port), path,
// query and fragment.
//
// The reasons read as Go's URL parser words them ("missing ']' in host",
// "invalid port \":x\" after host"), as the callers' error texts were made
// in that form.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::net {

struct UrlParts {
  std::string scheme;  // as written; "" for a relative reference
  bool has_authority = false;
  std::string userinfo;
  std::string host;  // a bracketed IPv6 literal keeps its brackets
  std::string port;  // "" when none is given
  std::string path;  // still percent-encoded
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;
};

/// Splits `text` into its parts. Fails, with the reason alone as the message,
/// on a control character anywhere, a malformed scheme, a host that is
/// neither a bracketed IPv6 literal nor made of the characters a host name
/// may hold, a port that is not a decimal number up to 65535, or a "%" in
/// the host, user information, path or fragment that is not followed by two
/// hexadecimal digits. The query is not checked: it is sent as it stands.
Result<UrlParts> ParseUrl(std::string_view text);

}  // namespace corvane::net
