// Thread-safety: see ip_address.h.
#include "base/ip_address.h"

#include <cstring>

namespace corvane {

namespace {

// Four decimal parts 0-255, no leading zeros, into out[0..3].
bool ParseV4(std::string_view s, uint8_t* out) {
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    unsigned value = 0;
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (i > start && value == 0) return false;  // a leading zero
      value = value * 10 + static_cast<unsigned>(s[i] - '0');
      if (value > 255) return false;
      ++i;
    }
    out[parts++] = static_cast<uint8_t>(value);
    if (parts < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  return i == s.size();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseV6(std::string_view s, uint8_t* out) {
  uint8_t buf[16] = {};
  size_t n = 0;             // bytes written to buf
  int gap = -1;             // where "::" stands, as a byte offset into buf
  size_t i = 0;
  if (s.substr(0, 2) == "::") {
    gap = 0;
    i = 2;
    if (i == s.size()) {
      std::memset(out, 0, 16);
      return true;
    }
  } else if (!s.empty() && s[0] == ':') {
    return false;
  }
  for (;;) {
    // One group: hex digits, or a dotted quad that ends the address.
    size_t start = i;
    unsigned value = 0;
    while (i < s.size() && i - start < 5 && HexValue(s[i]) >= 0) {
      value = value * 16 + static_cast<unsigned>(HexValue(s[i]));
      ++i;
    }
    if (i < s.size() && s[i] == '.') {
      if (n + 4 > 16 || !ParseV4(s.substr(start), buf + n)) return false;
      n += 4;
      i = s.size();
      break;
    }
    if (i == start || i - start > 4) return false;
    if (n + 2 > 16) return false;
    buf[n++] = static_cast<uint8_t>(value >> 8);
    buf[n++] = static_cast<uint8_t>(value & 0xff);
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (gap >= 0) return false;  // a second "::"
      gap = static_cast<int>(n);
      ++i;
      if (i == s.size()) break;
    } else if (i == s.size()) {
      return false;  // a single ":" at the end
    }
  }
  if (gap >= 0) {
    if (n == 16) return false;  // "::" must stand for at least one group
    const size_t tail = n - static_cast<size_t>(gap);
    std::memmove(buf + 16 - tail, buf + gap, tail);
    std::memset(buf + gap, 0, 16 - tail - static_cast<size_t>(gap));
  } else if (n != 16) {
    return false;
  }
  std::memcpy(out, buf, 16);
  return true;
}

}  // namespace

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  IpAddress ip;
  uint8_t v4[4];
  if (ParseV4(text, v4)) {
    ip.bytes[10] = ip.bytes[11] = 0xff;
    std::memcpy(ip.bytes.data() + 12, v4, 4);
    ip.v4 = true;
    return ip;
  }
  if (ParseV6(text, ip.bytes.data())) return ip;
  return std::nullopt;
}

}  // namespace corvane
