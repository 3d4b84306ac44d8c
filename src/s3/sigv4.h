// AWS Signature Version 4 for header-based authentication, as S3 and STS
// check it: canonical request, string to sign, derived signing key and the
// Authorization header.
//
// Thread-safety: free functions, safe from any thread (the credentials' kept
// signing keys sit behind their own lock).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http.h"
#include "s3/credentials.h"

namespace corvane::s3 {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

/// Percent-encodes every byte except the unreserved characters
/// (A-Z a-z 0-9 - _ . ~), and `/` too unless `keep_slash`.
std::string UriEncode(std::string_view s, bool keep_slash);

/// The canonical query string: names and values encoded, pairs sorted by
/// name then value, joined with '&' ("name=" for an empty value). The same
/// text is used in the request URL.
std::string CanonicalQuery(const QueryParams& query);

/// One request to sign. `path` is the request path exactly as it goes on the
/// wire (already percent-encoded); S3 signs it without a second encoding.
struct SigningInput {
  std::string method;
  std::string host;  // the Host header's value (with a non-default port)
  std::string path;
  QueryParams query;
  net::Headers headers;      // signed besides host; see SignedHeaderName
  std::string payload_hash;  // hex SHA-256 of the body, or UNSIGNED-PAYLOAD
};

/// True for headers that take part in the signature: all but User-Agent,
/// Expect, Authorization and X-Amzn-Trace-Id (proxies and the transport may
/// alter those).
bool IsSignedHeader(std::string_view name);

/// "20130524T000000Z" for `t` in UTC.
std::string AmzDate(std::chrono::system_clock::time_point t);

/// The canonical request text of `in` with `amz_date` and the optional
/// session token already among in.headers.
std::string CanonicalRequest(const SigningInput& in);

/// Signs `in`: adds X-Amz-Date, X-Amz-Security-Token (when the credentials
/// have a session token) and Authorization to in->headers. `in->headers` must
/// already hold X-Amz-Content-Sha256 for S3 requests. The signing key comes
/// from the credentials' own SigningKeys (s3/sigv4_keys.h), derived there
/// once a day.
void Sign(SigningInput* in, const Credentials& creds, std::string_view region,
          std::string_view service, std::chrono::system_clock::time_point now);

}  // namespace corvane::s3
