// Address texts as the client list reads them: inet_pton's forms, nothing
// else, with IPv4-mapped IPv6 addresses folded into IPv4.
#include <gtest/gtest.h>

#include <string>

#include "config/IpAddress.h"

using namespace korvane;

namespace {

TEST(IpAddressTest, ParseTakesOnlyWhatInetPtonTakes) {
  const struct {
    std::string_view text;
    bool valid;
    std::string_view shown;  // ToString of the parsed address
    bool v4;
  } kCases[] = {
      {"192.168.1.5", true, "192.168.1.5", true},
      {"0.0.0.0", true, "0.0.0.0", true},
      {"255.255.255.255", true, "255.255.255.255", true},
      {"::1", true, "::1", false},
      {"FD00:0:0::AB", true, "fd00::ab", false},
      {"::ffff:10.1.2.3", true, "10.1.2.3", true},  // mapped: the IPv4 address it carries
      {"::FFFF:a01:203", true, "10.1.2.3", true},
      {"::10.1.2.3", true, "::10.1.2.3", false},   // the old compatible form is IPv6
      {"", false, "", false},
      {"256.1.1.1", false, "", false},
      {"192.168.01.1", false, "", false},  // leading zero
      {"192.168.1", false, "", false},
      {"192.168.1.5 ", false, "", false},  // trailing blank
      {" 192.168.1.5", false, "", false},
      {"localhost", false, "", false},
      {"[::1]", false, "", false},
      {"fe80::1%eth0", false, "", false},
      {"1:2:3:4:5:6:7:8:9", false, "", false},
      {"0x7f.0.0.1", false, "", false},
      {"1.2.3.4/32", false, "", false},  // a range is no address
      {std::string_view("1.2.3.4\0", 8), false, "", false},
      {"1111:2222:3333:4444:5555:6666:7777:8888:9999:aaaa:bbbb", false, "", false},  // too long
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    const auto address = IpAddress::Parse(c.text);
    ASSERT_EQ(c.valid, address.has_value());
    // Refused rows have no address to look at; their shown and v4 columns are fillers.
    if (!address) continue;
    EXPECT_EQ(c.shown, address->ToString());
    EXPECT_EQ(c.v4 ? IpAddress::Family::kV4 : IpAddress::Family::kV6, address->family());
    EXPECT_EQ(c.v4 ? 32 : 128, address->BitCount());
  }
}

TEST(IpAddressTest, BothFormsOfAnIpv4PeerAreEqual) {
  EXPECT_EQ(*IpAddress::Parse("127.0.0.1"), *IpAddress::Parse("::ffff:127.0.0.1"));
  EXPECT_FALSE(*IpAddress::Parse("127.0.0.1") == *IpAddress::Parse("::1"));
  // Both values are the number 1 in their own width, so only the family tells them apart.
  EXPECT_FALSE(*IpAddress::Parse("0.0.0.1") == *IpAddress::Parse("::1"));
}

TEST(IpAddressTest, Loopback) {
  const struct {
    std::string_view text;
    bool loopback;
  } kCases[] = {
      {"127.0.0.1", true},  {"127.255.255.254", true}, {"127.0.0.3", true},
      {"::ffff:127.0.0.2", true}, {"::1", true},       {"128.0.0.1", false},
      {"126.255.255.255", false}, {"::2", false},       {"::", false},
      {"1::1", false},      {"0.0.0.0", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    // The result is dereferenced unchecked, so every row must hold a valid address.
    EXPECT_EQ(c.loopback, IpAddress::Parse(c.text)->IsLoopback());
  }
}

// Index 0 is the top bit of the first byte: 128 is 10000000, so bit 0 is set and bit 1 clear. The
// final 1 sits at the last index, 31 for IPv4 and 127 for IPv6.
TEST(IpAddressTest, BitsCountFromTheMostSignificant) {
  const auto a = *IpAddress::Parse("128.0.0.1");
  EXPECT_TRUE(a.BitAt(0));
  EXPECT_FALSE(a.BitAt(1));
  EXPECT_TRUE(a.BitAt(31));
  const auto b = *IpAddress::Parse("8000::1");
  EXPECT_TRUE(b.BitAt(0));
  EXPECT_FALSE(b.BitAt(126));
  EXPECT_TRUE(b.BitAt(127));
}

}  // namespace
