/*
 * Works out where a request goes and how its bucket is named in the address. ResolveEndpoint
 * parses any override with ParseUrl, then picks the host and the addressing style for one bucket;
 * Address joins that Endpoint with a key and a query. The style depends on the bucket's name, so
 * both calls must be given the same bucket.
 */
#include "s3/endpoint.h"

#include <cctype>

#include "s3/sigv4.h"

namespace corvane::s3 {

namespace {

bool IsIpv4Shaped(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  // With `<=`, a trailing dot leads to one more pass with an empty part, so "1.2.3.4." is
  // rejected.
  while (i <= s.size()) {
    size_t dot = s.find('.', i);
    std::string_view part = s.substr(i, dot == std::string_view::npos ? s.npos : dot - i);
    if (part.empty()) return false;
    for (char c : part) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  return parts == 4;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string ParsedUrl::HostPort() const {
  // ParseUrl strips the brackets of an IPv6 literal, so they are put back here: host "::1" with
  // port "9000" gives "[::1]:9000".
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port.empty() ? h : h + ":" + port;
}

Result<ParsedUrl> ParseUrl(std::string_view text) {
  auto fail = [&](std::string_view reason) {
    return Error::New("parse \"" + std::string(text) + "\": " + std::string(reason));
  };
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return fail("missing protocol scheme");
  ParsedUrl u;
  u.scheme = LowerAscii(text.substr(0, sep));
  if (u.scheme != "http" && u.scheme != "https") return fail("unsupported protocol scheme");
  std::string_view rest = text.substr(sep + 3);
  size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (authority.find('@') != std::string_view::npos) return fail("user information not allowed");
  for (char c : authority) {
    if (std::isspace(static_cast<unsigned char>(c)) || c < 0x20) {
      return fail("invalid character in host name");
    }
  }
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("invalid port after host");
      u.port = std::string(after.substr(1));
    }
  } else {
    // Without a colon, npos makes the first substr take the whole authority and the port stays
    // empty.
    size_t colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) u.port = std::string(authority.substr(colon + 1));
  }
  // An empty port passes, so "host:" means the same as "host".
  for (char c : u.port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return fail("invalid port \":" + u.port + "\" after host");
    }
  }
  if (u.host.empty()) return fail("missing host");
  // The query and fragment are dropped before trailing slashes are trimmed: "/base/?x=1" becomes
  // "/base". Address adds its own '/' after this prefix.
  size_t q = path.find_first_of("?#");
  path = path.substr(0, q);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  u.path = std::string(path);
  return u;
}

bool IsVirtualHostable(std::string_view b, bool https) {
  if (b.size() < 3 || b.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(b.front()) || !alnum(b.back())) return false;
  for (char c : b) {
    if (!alnum(c) && c != '.' && c != '-') return false;
  }
  if (b.find("..") != std::string_view::npos) return false;
  if (IsIpv4Shaped(b)) return false;
  // A wildcard certificate covers a single label, so a dotted bucket name in front of the endpoint
  // would fail TLS host verification.
  if (https && b.find('.') != std::string_view::npos) return false;
  return true;
}

std::string StandardS3Host(std::string_view region, bool us_east_1_regional) {
  std::string r(region);
  if (r == "us-east-1" && !us_east_1_regional) return "s3.amazonaws.com";
  if (r.rfind("cn-", 0) == 0) return "s3." + r + ".amazonaws.com.cn";
  return "s3." + r + ".amazonaws.com";
}

Result<Endpoint> ResolveEndpoint(std::string_view override_url, std::string_view region,
                                 bool us_east_1_regional, std::string_view bucket) {
  Endpoint ep;
  if (!override_url.empty()) {
    Result<ParsedUrl> u = ParseUrl(override_url);
    if (!u.ok()) {
      return Error::WithCause(
          "parse endpoint \"" + std::string(override_url) + "\": " + u.error().message(),
          u.error());
    }
    // Lower-cased for the comparisons only; host_port keeps the spelling given.
    std::string host = LowerAscii(u->host);
    if (host == kAccelerateHost) {
      // Only the flag is taken from an accelerate override. Control falls through to the standard
      // branch, where the scheme keeps its https default and the override's port and path are not
      // used.
      ep.accelerate = true;
    } else {
      ep.override_text = std::string(override_url);
      ep.scheme = u->scheme;
      ep.host_port = u->HostPort();
      ep.base_path = u->path;
      // Other hosts get path style, as they may have no DNS names for buckets. Google's host uses
      // virtual hosting unless the bucket's name rules it out.
      ep.path_style = host != kGoogleStorageHost;
      if (!ep.path_style && !IsVirtualHostable(bucket, ep.scheme == "https")) {
        ep.path_style = true;
      }
      return ep;
    }
  }
  ep.host_port = ep.accelerate ? std::string(kAccelerateHost)
                               : StandardS3Host(region, us_east_1_regional);
  // The scheme is https here, hence `true`: "my.bucket" gets path style.
  ep.path_style = !IsVirtualHostable(bucket, true);
  return ep;
}

Target Address(const Endpoint& ep, std::string_view bucket, std::string_view key,
               std::string_view query) {
  Target t;
  std::string encoded_key = UriEncode(key, true);
  if (ep.path_style) {
    t.host = ep.host_port;
    t.path = ep.base_path + "/" + UriEncode(bucket, false);
    // An empty key addresses the bucket: path style yields "/bucket" without a trailing slash,
    // whereas the virtual-hosted branch yields "/".
    if (!key.empty()) t.path += "/" + encoded_key;
  } else {
    t.host = std::string(bucket) + "." + ep.host_port;
    t.path = ep.base_path + "/" + encoded_key;
  }
  // The query goes into the URL alone; t.path stays without it because the path and the query are
  // separate parts of what is signed.
  t.url = ep.scheme + "://" + t.host + t.path;
  if (!query.empty()) t.url += "?" + std::string(query);
  return t;
}

}  // namespace corvane::s3
