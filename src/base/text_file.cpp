// Thread-safety: stateless.
#include "base/text_file.h"

#include <cstdint>

namespace corvane {

namespace {

enum class Order { kLittle, kBig };

const char* Name16(Order o) { return o == Order::kLittle ? "UTF-16LE" : "UTF-16BE"; }

unsigned Byte(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

uint32_t Unit(std::string_view s, size_t i, Order o) {
  return o == Order::kLittle ? Byte(s, i) | (Byte(s, i + 1) << 8)
                             : (Byte(s, i) << 8) | Byte(s, i + 1);
}

void AppendUtf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// `bytes` (after the mark, which began at offset 0) from UTF-16 to UTF-8.
Result<std::string> FromUtf16(std::string_view bytes, Order o) {
  constexpr size_t kMark = 2;
  const std::string name = Name16(o);
  if (bytes.size() % 2 != 0) {
    return Error::New("the file is " + name + " text but ends in the middle of a character");
  }
  std::string out;
  out.reserve(bytes.size() / 2 + bytes.size() / 4);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const uint32_t u = Unit(bytes, i, o);
    if (u < 0xD800 || u > 0xDFFF) {
      AppendUtf8(out, u);
      continue;
    }
    const uint32_t low = i + 3 < bytes.size() ? Unit(bytes, i + 2, o) : 0;
    if (u > 0xDBFF || low < 0xDC00 || low > 0xDFFF) {
      return Error::New("the file is " + name +
                        " text but does not decode: an unpaired surrogate at byte " +
                        std::to_string(i + kMark));
    }
    AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
    i += 2;
  }
  return out;
}

// UTF-16 without a mark, told by its first two characters: both below
// U+0100 (and not NUL), so one byte of each is zero. No text this program
// reads holds a NUL byte among its first four, so this never matches a file
// it could read otherwise.
bool LooksLikeUnmarkedUtf16(std::string_view b, Order* o) {
  if (b.size() < 4) return false;
  if (Byte(b, 0) != 0 && Byte(b, 1) == 0 && Byte(b, 2) != 0 && Byte(b, 3) == 0) {
    *o = Order::kLittle;
    return true;
  }
  if (Byte(b, 0) == 0 && Byte(b, 1) != 0 && Byte(b, 2) == 0 && Byte(b, 3) != 0) {
    *o = Order::kBig;
    return true;
  }
  return false;
}

}  // namespace

Result<std::string> DecodeTextFile(std::string_view bytes) {
  // UTF-32's marks first: the little-endian one begins with UTF-16's.
  if (bytes.starts_with(std::string_view("\xFF\xFE\x00\x00", 4))) {
    return Error::New("the file is UTF-32LE text, which is not read: save it as UTF-8");
  }
  if (bytes.starts_with(std::string_view("\x00\x00\xFE\xFF", 4))) {
    return Error::New("the file is UTF-32BE text, which is not read: save it as UTF-8");
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return FromUtf16(bytes.substr(2), Order::kLittle);
  if (bytes.starts_with("\xFE\xFF")) return FromUtf16(bytes.substr(2), Order::kBig);
  Order o;
  if (LooksLikeUnmarkedUtf16(bytes, &o)) {
    return Error::New(std::string("the file looks like ") + Name16(o) +
                      " text without a byte order mark, which is not read: save it as UTF-8");
  }
  return std::string(bytes);
}

}  // namespace corvane
