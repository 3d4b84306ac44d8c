// Thread-safety: see base64.h.
#include "base/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace corvane {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet, built at compile time: a character's position is its value, so 'A'
// gives 0 and '/' gives 63, and -1 marks the rest.
constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  return t;
}();

Error BadByte(size_t offset) {
  return Error::New("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

// The cast keeps bytes from 0x80 up from becoming a negative index where char is signed.
int Base64Value(char c) { return kValues[static_cast<unsigned char>(c)]; }

std::string Base64Encode(std::string_view raw) {
  std::string out;
  out.reserve((raw.size() + 2) / 3 * 4);
  for (size_t i = 0; i < raw.size(); i += 3) {
    // n input bytes give n + 1 characters; "=" fills the group of four.
    const size_t n = std::min<size_t>(3, raw.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < n ? static_cast<unsigned char>(raw[i + k]) : 0u);
    }
    // The byte 'M' (0x4D) alone gives n = 1 and group 0x4D0000: digits 19 and 16, then two pads,
    // so "TQ==".
    for (size_t k = 0; k < 4; ++k) {
      out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=');
    }
  }
  return out;
}

Result<std::string> Base64DecodeStrict(std::string_view text) {
  if (text.size() % 4 != 0) return Error::New("illegal base64 data: bad length");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    uint32_t group = 0;
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the third and fourth place of the last group; elsewhere '=' has the
      // value -1 and fails below.
      if (c == '=' && last && k >= 2) {
        group <<= 6;
        ++pad;
        continue;
      }
      const int v = Base64Value(c);
      // The pad test rejects a digit after '=', as in "TQ=A", reported at offset 3.
      if (v < 0 || pad > 0) return BadByte(i + k);
      group = group << 6 | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<char>(group >> 16));
    if (pad < 2) out.push_back(static_cast<char>(group >> 8));
    if (pad < 1) out.push_back(static_cast<char>(group));
  }
  return out;
}

}  // namespace corvane
