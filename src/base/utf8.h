// UTF-8 decoding of one character at a time, for code that counts
// characters (wildcards, quoting) rather than bytes. Invalid input is never
// an error: callers treat each byte that does not start a valid sequence as
// one character of its own.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::utf8 {

/// Decodes the sequence at s[i] (i < s.size()). Returns its length and sets
/// `*rune`, or returns 0 when the bytes there are not a valid sequence
/// (truncated, overlong, a surrogate, or past U+10FFFF).
inline size_t Decode(std::string_view s, size_t i, uint32_t* rune) {
  const size_t left = s.size() - i;
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  const unsigned char c0 = b(0);
  if (c0 < 0x80) {
    *rune = c0;
    return 1;
  }
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return 0;
    *rune = ((c0 & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    return 2;
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    uint32_t r = ((c0 & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    *rune = r;
    return 3;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    uint32_t r = ((c0 & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) |
                 (b(3) & 0x3Fu);
    if (r < 0x10000 || r > 0x10FFFF) return 0;
    *rune = r;
    return 4;
  }
  return 0;
}

/// Length in bytes of the character at s[i]: the valid sequence there, or 1
/// for a byte that starts none.
inline size_t CharLength(std::string_view s, size_t i) {
  uint32_t r;
  size_t n = Decode(s, i, &r);
  return n == 0 ? 1 : n;
}

}  // namespace corvane::utf8
