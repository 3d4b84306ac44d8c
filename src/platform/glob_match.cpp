// Thread-safety: see glob_match.h.
#include "platform/glob_match.h"

#include <cstddef>
#include <cstdint>

namespace corvane::platform::glob_match {

bool HasMeta(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

namespace {

// The code point at `*i` of UTF-8 text, advancing `*i`; a stray byte counts
// as one code point of its own.
uint32_t Next(std::string_view s, size_t* i) {
  const auto b = static_cast<unsigned char>(s[*i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (*i + len > s.size()) len = 1;
  uint32_t cp = len == 1 ? b : b & (0x7f >> len);
  for (int k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[*i + k]);
    if ((c & 0xc0) != 0x80) {
      len = 1;
      cp = b;
      break;
    }
    cp = (cp << 6) | (c & 0x3f);
  }
  *i += len;
  return cp;
}

// Matches `name` against the class that starts at `pat[*p]` == '['; moves
// `*p` past it. False in *ok when the class has no closing "]".
bool MatchClass(std::string_view pat, size_t* p, uint32_t c, bool* ok) {
  size_t i = *p + 1;
  bool negate = false;
  if (i < pat.size() && (pat[i] == '!' || pat[i] == '^')) {
    negate = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  while (i < pat.size() && (first || pat[i] != ']')) {
    first = false;
    uint32_t lo = Next(pat, &i);
    uint32_t hi = lo;
    if (i + 1 < pat.size() && pat[i] == '-' && pat[i + 1] != ']') {
      ++i;
      hi = Next(pat, &i);
    }
    if (lo <= c && c <= hi) matched = true;
  }
  if (i >= pat.size()) {
    *ok = false;
    return false;
  }
  *ok = true;
  *p = i + 1;
  return matched != negate;
}

}  // namespace

// Shell matching of one path element: "*" any run, "?" one code point,
// "[...]" a class ("!" or "^" negates, "a-z" ranges). A "[" without its
// "]" stands for itself. Letter case counts, as in the POSIX build.
bool MatchElement(std::string_view pat, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star_p = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star_p = ++p;
      star_n = n;
      continue;
    }
    if (p < pat.size()) {
      size_t next_n = n;
      const uint32_t c = Next(name, &next_n);
      if (pat[p] == '?') {
        ++p;
        n = next_n;
        continue;
      }
      if (pat[p] == '[') {
        size_t q = p;
        bool closed = false;
        const bool m = MatchClass(pat, &q, c, &closed);
        if (closed) {
          if (m) {
            p = q;
            n = next_n;
            continue;
          }
        } else if (c == '[') {
          ++p;
          n = next_n;
          continue;
        }
      } else {
        size_t next_p = p;
        if (Next(pat, &next_p) == c) {
          p = next_p;
          n = next_n;
          continue;
        }
      }
    }
    // Mismatch: let the last "*" take one more code point.
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    Next(name, &star_n);
    n = star_n;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

}  // namespace corvane::platform::glob_match
