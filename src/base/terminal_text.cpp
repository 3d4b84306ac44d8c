// Thread-safety: stateless.
#include "base/terminal_text.h"

#include <cstdint>

#include "base/utf8.h"

namespace corvane {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, const char* prefix, uint32_t v) {
  out.append(prefix);
  out.push_back(kHex[(v >> 4) & 0xF]);
  out.push_back(kHex[v & 0xF]);
}

// Whether the character at text[i] (of length n, rune r; n == 0 for a byte
// that starts no valid sequence) must be escaped.
bool NeedsEscape(uint32_t r, size_t n, bool keep_line_feeds) {
  if (n == 0) return true;
  if (r == '\t' || (r == '\n' && keep_line_feeds)) return false;
  return r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0x9F);
}

std::string Escape(std::string_view text, bool keep_line_feeds) {
  // Nearly every text is clean: find the first character to escape before
  // building anything.
  size_t first = 0;
  for (; first < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[first]);
    if (c >= 0x20 && c < 0x7F) {
      ++first;
      continue;
    }
    uint32_t r = 0;
    size_t n = utf8::Decode(text, first, &r);
    if (NeedsEscape(r, n, keep_line_feeds)) break;
    first += n;
  }
  if (first == text.size()) return std::string(text);

  std::string out;
  out.reserve(text.size() + 16);
  out.append(text.substr(0, first));
  for (size_t i = first; i < text.size();) {
    uint32_t r = 0;
    size_t n = utf8::Decode(text, i, &r);
    if (!NeedsEscape(r, n, keep_line_feeds)) {
      out.append(text.substr(i, n));
      i += n;
    } else if (n == 0) {
      AppendHexByte(out, "\\x", static_cast<unsigned char>(text[i]));
      ++i;
    } else if (r < 0x80) {
      AppendHexByte(out, "\\x", r);
      i += n;
    } else {
      AppendHexByte(out, "\\u00", r);
      i += n;
    }
  }
  return out;
}

}  // namespace

std::string EscapeControls(std::string_view text) { return Escape(text, true); }

std::string EscapeValue(std::string_view text) { return Escape(text, false); }

}  // namespace corvane
