// Where a bucket's requests go: the standard S3 endpoint of a region or an
// override, and virtual-hosted or path-style addressing.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::s3 {

struct ParsedUrl {
  std::string scheme;  // "http" or "https"
  std::string host;    // without brackets for IPv6 literals
  std::string port;    // "" for the scheme's default
  std::string path;    // "" or "/..." without a trailing '/'
  /// host, plus ":port" when a port was given (IPv6 literals in brackets).
  std::string HostPort() const;
};

/// Parses an absolute http(s) URL. Errors read "parse \"<text>\": <reason>".
Result<ParsedUrl> ParseUrl(std::string_view text);

/// True when `bucket` can be the first label of a host name: 3 to 63
/// characters of a-z, 0-9, '.' and '-', starting and ending with a letter or
/// digit, without "..", not shaped like an IPv4 address, and over HTTPS
/// without any '.'.
bool IsVirtualHostable(std::string_view bucket, bool https);

/// The standard S3 host of `region`: the global endpoint for us-east-1
/// unless `us_east_1_regional`, and the China and GovCloud partitions' own
/// domains.
std::string StandardS3Host(std::string_view region, bool us_east_1_regional);

inline constexpr std::string_view kAccelerateHost = "s3-accelerate.amazonaws.com";
inline constexpr std::string_view kGoogleStorageHost = "storage.googleapis.com";

struct Endpoint {
  std::string scheme = "https";
  std::string host_port;  // host of the endpoint itself, without the bucket
  std::string base_path;  // path prefix of an override ("" normally)
  bool path_style = false;
  bool accelerate = false;
  /// The override as the user gave it ("" when none), for error texts.
  std::string override_text;
};

/// Resolves the endpoint for `bucket` in `region`. `override_url` empty means
/// the standard endpoint. Fails with "parse endpoint %q: %v" when the
/// override is not a URL.
Result<Endpoint> ResolveEndpoint(std::string_view override_url, std::string_view region,
                                 bool us_east_1_regional, std::string_view bucket);

/// The address of one request.
struct Target {
  std::string url;   // full URL including the query string
  std::string host;  // Host header value
  std::string path;  // encoded path, as signed
};

/// Addresses `key` (may be empty: the bucket itself) in `bucket`. The key is
/// percent-encoded with '/' kept and otherwise left as it is. `query` is the
/// canonical query string (may be empty).
Target Address(const Endpoint& ep, std::string_view bucket, std::string_view key,
               std::string_view query);

}  // namespace corvane::s3
