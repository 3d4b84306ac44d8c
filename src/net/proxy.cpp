/*
 * Decides which proxy, if any, a URL is reached through. The URL is cut into scheme, host and
 * port; a missing host or a loopback target ends the search before any variable is read. The
 * scheme then picks the proxy variable, and the exclusion list is consulted only once a proxy has
 * been found. An empty result means a direct connection. Variables come through a lookup function,
 * so the rules can run on values other than the process environment.
 */
#include "net/proxy.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/ip_address.h"
#include "base/strings.h"
#include "platform/env.h"

namespace corvane::net {

namespace {

struct HostPort {
  std::string scheme, host, port;
};

// Without "://" every field stays empty, which ProxyForUrl takes as "no proxy". Otherwise scheme
// and host come out in lower case, and the port is never empty.
HostPort SplitUrl(std::string_view url) {
  HostPort hp;
  size_t p = url.find("://");
  if (p == std::string_view::npos) return hp;
  hp.scheme = AsciiLower(url.substr(0, p));
  std::string_view rest = url.substr(p + 3);
  // The authority is cut off first, so that an '@' or ':' in the path or query is not taken for
  // user info or a port.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    // Brackets are dropped so that ParseIp gets a bare address: "[::1]:8443" has `close` at 4,
    // giving host "::1" and port "8443".
    hp.host = std::string(rest.substr(1, close == std::string_view::npos ? rest.npos : close - 1));
    if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':') {
      hp.port = std::string(rest.substr(close + 2));
    }
  } else if (size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    hp.host = std::string(rest.substr(0, colon));
    hp.port = std::string(rest.substr(colon + 1));
  } else {
    hp.host = std::string(rest);
  }
  hp.host = AsciiLower(hp.host);
  // Filling in the port lets an exclusion entry such as "example.com:443" match an https URL that
  // names no port.
  if (hp.port.empty()) hp.port = hp.scheme == "https" ? "443" : "80";
  return hp;
}

// An IP address as 16 bytes (IPv4 mapped into IPv6), or false.
bool ParseIp(const std::string& s, unsigned char out[16], bool* v4) {
  std::optional<IpAddress> ip = ParseIpAddress(s);
  if (!ip) return false;
  std::memcpy(out, ip->bytes.data(), 16);
  *v4 = ip->v4;
  return true;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  unsigned char ip[16];
  bool v4 = false;
  if (!ParseIp(host, ip, &v4)) return false;
  if (v4) return ip[12] == 127;
  static const unsigned char kLoop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip, kLoop6, 16) == 0;
}

bool CidrMatch(const std::string& cidr, const std::string& host) {
  size_t slash = cidr.find('/');
  unsigned char net[16], ip[16];
  bool v4n = false, v4h = false;
  if (!ParseIp(cidr.substr(0, slash), net, &v4n) || !ParseIp(host, ip, &v4h)) return false;
  if (v4n != v4h) return false;
  int bits = std::atoi(cidr.c_str() + slash + 1) + (v4n ? 96 : 0);
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    if ((net[i] & mask) != (ip[i] & mask)) return false;
  }
  return true;
}

bool Excluded(const std::string& no_proxy, const HostPort& target) {
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t comma = no_proxy.find(',', start);
    std::string entry = AsciiLower(TrimAsciiSpace(std::string_view(no_proxy).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start)));
    // Advanced before the checks below, since they `continue`; after the last entry it lies past
    // the end, which stops the loop.
    start = comma == std::string::npos ? no_proxy.size() + 1 : comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.find('/') != std::string::npos) {
      if (CidrMatch(entry, target.host)) return true;
      continue;
    }
    unsigned char ip[16];
    bool v4 = false;
    // Addresses are compared whole and never reach the name rules, where the colons of an IPv6
    // address would be read as a port separator.
    if (ParseIp(entry, ip, &v4)) {
      unsigned char hip[16];
      bool hv4 = false;
      if (ParseIp(target.host, hip, &hv4) && std::memcmp(ip, hip, 16) == 0) return true;
      continue;
    }
    std::string host = entry, port;
    if (size_t colon = entry.rfind(':'); colon != std::string::npos) {
      host = entry.substr(0, colon);
      port = entry.substr(colon + 1);
    }
    if (!port.empty() && port != target.port) continue;
    // Both name forms end up with a leading dot, so "example.com" matches "a.example.com" but not
    // "badexample.com". An entry written ".example.com" or "*.example.com" covers subdomains only,
    // not the name itself.
    bool match_self = true;
    if (host.rfind("*.", 0) == 0) host = host.substr(1);
    if (host[0] == '.') {
      match_self = false;
    } else {
      host = "." + host;
    }
    const std::string& h = target.host;
    if (h.size() >= host.size() && h.compare(h.size() - host.size(), host.size(), host) == 0) {
      return true;
    }
    if (match_self && h == host.substr(1)) return true;
  }
  return false;
}

// An empty value counts as unset, so the second name is then tried.
std::string Any(const EnvLookup& env, const char* a, const char* b) {
  std::string v = env(a);
  if (!v.empty()) return v;
  return env(b);
}

}  // namespace

std::string ProxyForUrl(std::string_view url, const EnvLookup& env) {
  HostPort target = SplitUrl(url);
  if (target.host.empty() || IsLoopback(target.host)) return {};
  std::string proxy;
  if (target.scheme == "https") {
    proxy = Any(env, "HTTPS_PROXY", "https_proxy");
  } else if (target.scheme == "http") {
    proxy = Any(env, "HTTP_PROXY", "http_proxy");
  }
  if (proxy.empty()) return {};
  if (Excluded(Any(env, "NO_PROXY", "no_proxy"), target)) return {};
  // An entry such as "proxy:3128" names no scheme and is taken as an HTTP proxy.
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

std::string ProxyForUrl(std::string_view url) {
  return ProxyForUrl(url, [](const std::string& name) { return platform::GetenvOr(name); });
}

}  // namespace corvane::net
