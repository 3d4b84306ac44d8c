// Thread-safety: see version_text.h.
#include "update/version_text.h"

#include <cstdint>

namespace corvane::update {

namespace {

bool IsSpaceRune(uint32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Decodes one well-formed UTF-8 sequence at the start of `s`; returns its
// length, or 0 when `s` does not start with one.
size_t DecodeRune(std::string_view s, uint32_t* rune) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t c = b(0);
  size_t n;
  uint32_t r;
  if (c < 0x80) {
    *rune = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    r = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    r = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    r = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b(i) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid.
  if ((n == 3 && r < 0x800) || (n == 4 && (r < 0x10000 || r > 0x10FFFF)) ||
      (r >= 0xD800 && r <= 0xDFFF)) {
    return 0;
  }
  *rune = r;
  return n;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  for (;;) {
    uint32_t r;
    size_t n = DecodeRune(s, &r);
    if (n == 0 || !IsSpaceRune(r)) break;
    s.remove_prefix(n);
  }
  for (;;) {
    // The last sequence starts at most three continuation bytes back.
    bool trimmed = false;
    for (size_t n = 1; n <= 4 && n <= s.size(); ++n) {
      uint32_t r;
      std::string_view tail = s.substr(s.size() - n);
      if (DecodeRune(tail, &r) == n) {
        if (IsSpaceRune(r)) {
          s.remove_suffix(n);
          trimmed = true;
        }
        break;
      }
    }
    if (!trimmed) break;
  }
  return s;
}

bool HasControlCharacters(std::string_view s) {
  while (!s.empty()) {
    uint32_t r;
    size_t n = DecodeRune(s, &r);
    if (n == 0 || r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0x9F)) return true;
    s.remove_prefix(n);
  }
  return false;
}

std::string ByteList(std::string_view s) {
  std::string out = "[";
  for (size_t i = 0; i < s.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += std::to_string(static_cast<unsigned>(static_cast<uint8_t>(s[i])));
  }
  out.push_back(']');
  return out;
}

}  // namespace corvane::update
