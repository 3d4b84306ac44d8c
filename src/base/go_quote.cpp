// Thread-safety: stateless.
#include "base/go_quote.h"

#include "base/utf8.h"

#include <cstdint>

namespace corvane {

namespace {

// Printable: graphic characters and the ASCII space. Controls, format
// characters, spaces other than U+0020, private-use code points and
// non-characters are not.
bool IsPrintable(uint32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  // Covers the C1 controls, the no-break space U+00A0 and the soft hyphen U+00AD.
  if (r <= 0xA0 || r == 0xAD) return false;
  if ((r >= 0x0600 && r <= 0x0605) || r == 0x061C || r == 0x06DD || r == 0x070F ||
      r == 0x180E || r == 0x1680)
    return false;
  if ((r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0x3000)
    return false;
  // The mask drops the plane and the lowest bit, so the last two code points of every plane match:
  // 0x1FFFF & 0xFFFE is 0xFFFE.
  if ((r >= 0xE000 && r <= 0xF8FF) || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) ||
      (r & 0xFFFE) == 0xFFFE)
    return false;
  if (r >= 0xE0000) return false;  // tags, variation selectors supplement, private use
  return true;
}

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, uint32_t v, int digits) {
  // Writes the highest nibble first and pads with zeros: 0xA0 with 4 digits gives "00a0".
  for (int k = digits - 1; k >= 0; --k) out.push_back(kHex[(v >> (4 * k)) & 0xF]);
}

}  // namespace

std::string GoQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    uint32_t r = 0;
    size_t n = utf8::Decode(text, i, &r);
    // Only one byte is consumed here and decoding resumes at the next, so the truncated sequence
    // E2 82 comes out as \xe2\x82.
    if (n == 0) {
      out.append("\\x");
      AppendHex(out, static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    switch (r) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\a': out.append("\\a"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\v': out.append("\\v"); break;
      default:
        if (IsPrintable(r)) {
          // Copies the original bytes, which Decode has already validated, so nothing has to be
          // encoded again from r.
          out.append(text.substr(i, n));
        } else if (r < 0x80) {
          out.append("\\x");
          AppendHex(out, r, 2);
        } else if (r < 0x10000) {
          out.append("\\u");
          AppendHex(out, r, 4);
        } else {
          out.append("\\U");
          AppendHex(out, r, 8);
        }
    }
    // The switch cases all meet here; the invalid-byte branch has already advanced i itself.
    i += n;
  }
  out.push_back('"');
  return out;
}

}  // namespace corvane
