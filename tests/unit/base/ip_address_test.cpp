/*
 * Checks the address parser against hand-built bytes, against texts it must refuse and, outside
 * Windows, against inet_pton. Each accepted address is compared as 16 bytes, with IPv4 in its
 * mapped form, plus a flag for how it was written. The refused texts are shared by two tests, so a
 * new entry there is also compared with the C library.
 */
#include "base/ip_address.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <arpa/inet.h>
#endif

namespace corvane {
namespace {

// Puts `tail` at the end of 16 zero bytes: {10, 1, 2, 3} lands at 12 to 15, and `mapped` sets
// bytes 10 and 11 to 0xff before it. `tail` must not exceed 16 entries, or the index runs outside
// the array.
std::array<uint8_t, 16> Bytes(std::vector<int> tail, bool mapped = false) {
  std::array<uint8_t, 16> b{};
  if (mapped) b[10] = b[11] = 0xff;
  for (size_t i = 0; i < tail.size(); ++i) b[16 - tail.size() + i] = static_cast<uint8_t>(tail[i]);
  return b;
}

TEST(IpAddressTest, Accepts) {
  struct Case {
    std::string text;
    std::array<uint8_t, 16> bytes;
    bool v4;
  };
  std::array<uint8_t, 16> full{};
  // Groups are big-endian, so the small values 1 to 8 go into the odd bytes, 1 to 15.
  for (int i = 0; i < 8; ++i) full[2 * i + 1] = static_cast<uint8_t>(i + 1);
  std::array<uint8_t, 16> doc{0x20, 0x01, 0x0d, 0xb8};
  doc[15] = 1;
  const Case cases[] = {
      {"127.0.0.1", Bytes({127, 0, 0, 1}, true), true},
      {"0.0.0.0", Bytes({0, 0, 0, 0}, true), true},
      {"255.255.255.255", Bytes({255, 255, 255, 255}, true), true},
      {"::1", Bytes({1}), false},
      {"::", Bytes({}), false},
      {"1:2:3:4:5:6:7:8", full, false},
      {"2001:DB8::1", doc, false},
      {"2001:db8:0:0:0:0:0:1", doc, false},
      {"::ffff:10.1.2.3", Bytes({10, 1, 2, 3}, true), false},  // mapped, but written as IPv6
      {"::10.1.2.3", Bytes({10, 1, 2, 3}), false},
      {"1:2:3:4:5:6:7::", [] {
         std::array<uint8_t, 16> b{};
         // Seven groups are written out and "::" stands for the single zero group left, bytes 14
         // and 15.
         for (int i = 0; i < 7; ++i) b[2 * i + 1] = static_cast<uint8_t>(i + 1);
         return b;
       }(), false},
  };
  for (const Case& c : cases) {
    std::optional<IpAddress> ip = ParseIpAddress(c.text);
    // Ends the test on a refusal, since the lines below read through the optional.
    ASSERT_TRUE(ip.has_value()) << c.text;
    EXPECT_EQ(ip->bytes, c.bytes) << c.text;
    EXPECT_EQ(ip->v4, c.v4) << c.text;
  }
}

// Texts that look like addresses but are not: each must be refused, not read
// as some other address (a NO_PROXY entry would then match the wrong host).
const char* const kRejected[] = {
    "", "1.2.3", "1.2.3.4.", "1.2.3.4.5", ".1.2.3", "1..2.3", "01.2.3.4", "1.2.3.04",
    "256.1.1.1", "1.2.3.4 ", " 1.2.3.4", "1.2.3.-4", "0x1.2.3.4", "localhost",
    ":", ":::", "1:::2", "1::2::3", ":1::2", "1:", "1::2:", "12345::", "1:2:3:4:5:6:7:8:9",
    "1:2:3:4:5:6:7:8::", "::1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7", "[::1]", "::1%eth0",
    "fe80::1/64", "::ffff:1.2.3", "::ffff:1.2.3.4:1", "::ffff:01.2.3.4", "::1.2.3.4::",
    "1:2:3:4:5:6:7:1.2.3.4", "g::1", "::1.2.3.4.5", "1.2.3.4::",
};

TEST(IpAddressTest, Rejects) {
  for (const char* text : kRejected) EXPECT_FALSE(ParseIpAddress(text).has_value()) << text;
}

#ifndef _WIN32
// The parser replaced inet_pton: on hosts that have it, both must agree on
// every text above and on every accepted one.
TEST(IpAddressTest, AgreesWithInetPton) {
  // Starts from the refused texts, then adds accepted ones, including forms missing from the table
  // above, such as "::" standing for one group before a dotted tail.
  std::vector<std::string> texts(std::begin(kRejected), std::end(kRejected));
  for (const char* t : {"127.0.0.1", "::1", "::", "1:2:3:4:5:6:7:8", "2001:DB8::1",
                        "::ffff:10.1.2.3", "::10.1.2.3", "1:2:3:4:5:6:7::", "1:2:3:4:5:6::1.2.3.4",
                        "::0:0:0:0:0:0:1", "0:0:0:0:0:0:0::", "abcd:EF01::9"}) {
    texts.push_back(t);
  }
  for (const std::string& text : texts) {
    std::optional<IpAddress> ours = ParseIpAddress(text);
    unsigned char v4[4], v6[16];
    // inet_pton returns 1 only for valid text, so the two calls sort each text into IPv4, IPv6 or
    // neither, and the parser must choose the same.
    if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
      ASSERT_TRUE(ours && ours->v4) << text;
      // inet_pton gives four bytes here, which match the last four of the mapped form.
      EXPECT_EQ(std::memcmp(ours->bytes.data() + 12, v4, 4), 0) << text;
    } else if (inet_pton(AF_INET6, text.c_str(), v6) == 1) {
      // A mapped address written as IPv6 also comes this way, so its flag must be false.
      ASSERT_TRUE(ours && !ours->v4) << text;
      EXPECT_EQ(std::memcmp(ours->bytes.data(), v6, 16), 0) << text;
    } else {
      EXPECT_FALSE(ours.has_value()) << text;
    }
  }
}
#endif

}  // namespace
}  // namespace corvane
