// IP address literals read as bytes, in plain C++ so that every host accepts
// the same forms (inet_pton needs a system header, and Windows's InetPton a
// socket library, for what is text processing).
//
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

struct IpAddress {
  /// The address as IPv6; an IPv4 address mapped into it (::ffff:a.b.c.d).
  std::array<uint8_t, 16> bytes{};
  /// The text was an IPv4 dotted quad (not an IPv6 form, mapped or not).
  bool v4 = false;
};

/// Parses the whole of `text` as an IPv4 dotted quad ("192.0.2.1": four
/// decimal numbers 0-255 without leading zeros) or an IPv6 address (up to
/// eight groups of one to four hex digits, at most one "::", optionally
/// ending in a dotted quad). Nothing else is allowed around it: no brackets,
/// zone, prefix length or blanks. These are the forms inet_pton accepts.
std::optional<IpAddress> ParseIpAddress(std::string_view text);

}  // namespace corvane
