/*
 * Turns Base64 text into bytes, one group of four characters per turn of the outer loop. Each
 * group is packed into 24 bits and yields one to three bytes. On a fault the function returns the
 * bytes gathered so far together with an error that gives an input offset.
 */
#include "remote/base64.h"

#include <cstdint>

#include "base/base64.h"

namespace corvane::remote {

namespace {

Error Corrupt(size_t offset) {
  return Error::New("illegal base64 data at input byte " + std::to_string(offset));
}

bool IsNewline(char c) { return c == '\n' || c == '\r'; }

}  // namespace

Base64Decoded DecodeBase64(std::string_view src) {
  Base64Decoded out;
  out.bytes.reserve(src.size() / 4 * 3);
  size_t si = 0;
  while (si < src.size()) {
    // One group of four characters (line breaks not counted).
    uint8_t buf[4] = {0, 0, 0, 0};
    int len = 4;
    Error err;
    for (int j = 0; j < 4; ++j) {
      if (si == src.size()) {
        if (j == 0) return out;  // only line breaks were left
        // Steps back over the j characters of the unfinished group: "QUJDRA" yields "ABC" and
        // reports byte 4 (6 - 2).
        out.err = Corrupt(si - static_cast<size_t>(j));
        return out;
      }
      char in = src[si++];
      int v = Base64Value(in);
      if (v >= 0) {
        buf[j] = static_cast<uint8_t>(v);
        continue;
      }
      if (IsNewline(in)) {
        // Cancels the loop's ++j, so a line break takes no slot in buf; j can pass through -1,
        // which needs a signed type.
        --j;
        continue;
      }
      if (in != '=') {
        out.err = Corrupt(si - 1);
        return out;
      }
      // Padding: "==" after two characters, "=" after three.
      if (j < 2) {
        out.err = Corrupt(si - 1);
        return out;
      }
      if (j == 2) {
        while (si < src.size() && IsNewline(src[si])) ++si;
        if (si == src.size()) {
          out.err = Corrupt(src.size());
          return out;
        }
        if (src[si] != '=') {
          out.err = Corrupt(si - 1);
          return out;
        }
        ++si;
      }
      while (si < src.size() && IsNewline(src[si])) ++si;
      // Held back rather than returned, so that the padded group is still appended below: "QQ==x"
      // yields "A" and reports byte 4.
      if (si < src.size()) err = Corrupt(si);  // something after the padding
      len = j;
      break;
    }
    uint32_t val = static_cast<uint32_t>(buf[0]) << 18 | static_cast<uint32_t>(buf[1]) << 12 |
                   static_cast<uint32_t>(buf[2]) << 6 | static_cast<uint32_t>(buf[3]);
    char bytes[3] = {static_cast<char>(val >> 16), static_cast<char>(val >> 8),
                     static_cast<char>(val)};
    out.bytes.append(bytes, static_cast<size_t>(len - 1));
    if (err) {
      out.err = err;
      return out;
    }
  }
  return out;
}

}  // namespace corvane::remote
