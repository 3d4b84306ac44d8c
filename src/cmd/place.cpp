/*
 * Takes a URL text apart and writes it back, so that a caller can change the path in between.
 * ParsePlace keeps the path twice, decoded for joining and as the text spelled it; SetPath
 * replaces the decoded one and marks it, and PlaceText goes by that mark to re-encode or reuse the
 * original spelling. The authority and query pass through undecoded, while the fragment is decoded
 * and encoded again.
 */
#include "cmd/place.h"

#include <vector>

namespace corvane::cmd {

namespace {

Error Unsupported() { return Error::New("unsupported destination"); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes `s`; false on a malformed escape.
bool Unescape(std::string_view s, std::string* out) {
  out->clear();
  out->reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out->push_back(s[i]);
      continue;
    }
    // An escape needs two more characters: for "%4" both `i + 2` and the size are 2, so it fails,
    // while "%41" has size 3 and gives "A".
    if (i + 2 >= s.size()) return false;
    int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

bool KeptInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '$': case '&': case '+':
    case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

// Expects decoded text: "%" is not among the kept characters, so an already encoded "%20" would
// come out as "%2520".
std::string EscapePath(std::string_view p) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(p.size());
  for (unsigned char c : p) {
    if (KeptInPath(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool ValidScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

Result<Place> ParsePlace(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return Unsupported();
  }
  Place p;
  std::string_view rest = text;
  // The fragment is cut off first, so a ":" or "?" after the "#" is not read as a scheme or query
  // mark.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    p.has_fragment = true;
    if (!Unescape(rest.substr(hash + 1), &p.fragment)) return Unsupported();
    rest = rest.substr(0, hash);
  }
  if (size_t colon = rest.find(':'); colon != std::string_view::npos) {
    std::string_view scheme = rest.substr(0, colon);
    // A colon after a "/" belongs to the path, so "a/b:c" has no scheme; a text that starts with
    // ":" has an empty scheme and fails.
    if (scheme.find('/') == std::string_view::npos) {
      if (!ValidScheme(scheme)) return Unsupported();
      p.scheme = std::string(scheme);
      rest = rest.substr(colon + 1);
    }
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    p.has_query = true;
    p.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    p.has_authority = true;
    p.authority = std::string(rest.substr(0, slash));
    std::string decoded;
    // Decoded only to reject malformed escapes; the authority keeps its original spelling.
    if (!Unescape(p.authority, &decoded)) return Unsupported();
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  p.raw_path = std::string(rest);
  if (!Unescape(rest, &p.path)) return Unsupported();
  return p;
}

void SetPath(Place* place, std::string path) {
  place->path = std::move(path);
  place->path_changed = true;
}

std::string PlaceText(const Place& p) {
  std::string out;
  if (!p.scheme.empty()) out.append(p.scheme).append(":");
  if (p.has_authority) out.append("//").append(p.authority);
  // An untouched "a%2Fb" is written as it was; encoding its decoded form would give "a/b", a
  // different path.
  std::string path = p.path_changed ? EscapePath(p.path) : p.raw_path;
  // Without the added "/", authority "bucket" and path "dir" would run together as "//bucketdir".
  if (!path.empty() && path[0] != '/' && p.has_authority) out.push_back('/');
  out.append(path);
  if (p.has_query) out.append("?").append(p.raw_query);
  if (p.has_fragment) out.append("#").append(EscapePath(p.fragment));
  return out;
}

}  // namespace corvane::cmd
