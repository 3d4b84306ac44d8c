// Thread-safety: see url.h.
#include "net/url.h"

#include <cctype>

#include "base/ip_address.h"

namespace corvane::net {

namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool IsAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The characters of a registered host name (RFC 3986: unreserved,
// sub-delims, and "%" for escapes, which are checked on their own).
bool IsHostChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%':
      return true;
    default:
      return false;
  }
}

// Every "%" must start an escape of two hexadecimal digits.
Error CheckEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
      return Error::New("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
    }
    i += 2;
  }
  return Error();
}

Error CheckPort(std::string_view port) {
  bool ok = port.size() <= 5;
  unsigned long value = 0;
  for (char c : port) {
    if (!IsDigit(c)) ok = false;
    if (ok) value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!ok || value > 65535) {
    return Error::New("invalid port \":" + std::string(port) + "\" after host");
  }
  return Error();
}

// host[:port], the host a bracketed IPv6 literal or a registered name.
Error ParseHostPort(std::string_view hostport, UrlParts* u) {
  if (!hostport.empty() && hostport[0] == '[') {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return Error::New("missing ']' in host");
    std::string_view literal = hostport.substr(1, close - 1);
    // A zone ("%25eth0") may follow the address.
    size_t zone = literal.find("%25");
    std::string_view address = literal.substr(0, zone);
    if (!ParseIpAddress(address) || address.find(':') == std::string_view::npos) {
      return Error::New("invalid IPv6 host \"[" + std::string(literal) + "]\"");
    }
    if (zone != std::string_view::npos) {
      if (Error err = CheckEscapes(literal.substr(zone))) return err;
    }
    u->host = std::string(hostport.substr(0, close + 1));
    std::string_view after = hostport.substr(close + 1);
    if (after.empty()) return Error();
    if (after[0] != ':') {
      return Error::New("invalid port \"" + std::string(after) + "\" after host");
    }
    u->port = std::string(after.substr(1));
    return CheckPort(u->port);
  }
  size_t colon = hostport.rfind(':');
  std::string_view host = hostport.substr(0, colon);
  for (char c : host) {
    if (!IsHostChar(c)) {
      return Error::New("invalid character \"" + std::string(1, c) + "\" in host name");
    }
  }
  if (Error err = CheckEscapes(host)) return err;
  u->host = std::string(host);
  if (colon != std::string_view::npos) {
    u->port = std::string(hostport.substr(colon + 1));
    if (Error err = CheckPort(u->port)) return err;
  }
  return Error();
}

}  // namespace

Result<UrlParts> ParseUrl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return Error::New("net/url: invalid control character in URL");
  }
  UrlParts u;
  std::string_view rest = text;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.has_fragment = true;
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }

  // A scheme is letters, digits, "+", "-" and "." before the first ":",
  // beginning with a letter; a ":" after other characters in the first
  // segment cannot be told from a relative path with a colon in it.
  size_t end_of_first = rest.find_first_of("/?");
  size_t colon = rest.find(':');
  if (colon != std::string_view::npos && colon < end_of_first) {
    if (colon == 0) return Error::New("missing protocol scheme");
    std::string_view scheme = rest.substr(0, colon);
    bool valid = IsAlpha(scheme[0]);
    for (char c : scheme) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
        valid = false;
      }
    }
    if (!valid) return Error::New("first path segment in URL cannot contain colon");
    u.scheme = std::string(scheme);
    rest = rest.substr(colon + 1);
  }

  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.has_query = true;
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    u.has_authority = true;
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.userinfo = std::string(authority.substr(0, at));
      if (Error err = CheckEscapes(u.userinfo)) return err;
      authority = authority.substr(at + 1);
    }
    if (Error err = ParseHostPort(authority, &u)) return err;
  }
  u.path = std::string(rest);
  // The query is taken as it stands: values such as the session are put
  // into it unescaped.
  if (Error err = CheckEscapes(u.path)) return err;
  if (Error err = CheckEscapes(u.fragment)) return err;
  return u;
}

}  // namespace corvane::net
