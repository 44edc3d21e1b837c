// Client-list entries: single addresses and CIDR ranges, what they hold and
// where two of them meet.
#include <gtest/gtest.h>

#include <string>

#include "config/AddressRange.h"

using namespace korvane;

namespace {

// The prefix column is what PrefixLength() reports in the family the range ends up in. A bare
// address gets the full width, 32 or 128. A mapped range drops the 96 leading bits of the mapped
// block, so /104 gives 104 - 96 = 8 and /128 gives 32, while /95 would come out negative and is
// refused.
TEST(AddressRangeTest, ParseAcceptsAddressesAndPrefixesOnly) {
  const struct {
    std::string_view text;
    bool valid;
    int prefix;
  } kCases[] = {
      {"192.168.1.5", true, 32},
      {"192.168.1.0/24", true, 24},
      {"192.168.1.5/24", true, 24},  // host bits are ignored
      {"0.0.0.0/0", true, 0},
      {"10.0.0.0/32", true, 32},
      {"fd00::/8", true, 8},
      {"::1", true, 128},
      {"::/0", true, 0},
      {"fd00::/128", true, 128},
      {"::ffff:10.0.0.0/104", true, 8},   // mapped: counted in IPv4 bits
      {"::ffff:10.0.0.1/128", true, 32},
      {"::ffff:10.0.0.0/95", false, 0},   // reaches beyond the mapped block
      {"10.0.0.0/33", false, 0},
      {"fd00::/129", false, 0},
      {"10.0.0.0/", false, 0},
      {"10.0.0.0/08", false, 0},
      {"10.0.0.0/+8", false, 0},
      {"10.0.0.0/-1", false, 0},
      {"10.0.0.0/ 8", false, 0},
      {"10.0.0.0/8 ", false, 0},
      {"10.0.0.0/1000", false, 0},
      {"10.0.0.0/8/8", false, 0},
      {"10.0.0.0/255.0.0.0", false, 0},
      {"/8", false, 0},
      {"", false, 0},
      {"10.0.0.*", false, 0},
      {"example.com/24", false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    const auto range = AddressRange::Parse(c.text);
    ASSERT_EQ(c.valid, range.has_value());
    // Refused rows stop here, so the 0 in their prefix column is only a filler.
    if (range) {
      EXPECT_EQ(c.prefix, range->PrefixLength());
    }
  }
}

TEST(AddressRangeTest, Contains) {
  const struct {
    std::string_view range, address;
    bool contained;
  } kCases[] = {
      {"192.168.1.0/24", "192.168.1.0", true},
      {"192.168.1.0/24", "192.168.1.255", true},
      {"192.168.1.0/24", "192.168.2.1", false},
      {"192.168.1.0/24", "::ffff:192.168.1.77", true},  // an IPv4 peer on a dual-stack socket
      {"192.168.1.5/24", "192.168.1.200", true},
      {"192.168.1.5", "192.168.1.5", true},
      {"192.168.1.5", "192.168.1.6", false},
      {"10.0.0.0/7", "11.255.0.1", true},  // a prefix that ends inside a byte
      {"10.0.0.0/7", "12.0.0.1", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "::1", false},  // families never mix
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"fd00::/8", "::ffff:253.0.0.1", false},
      {"::/0", "10.0.0.1", false},  // all of IPv6 is not all of IPv4
      {"::ffff:10.0.0.0/104", "10.9.9.9", true},
      {"::1", "::1", true},
      {"::1", "127.0.0.1", false},
      {"2001:db8::/127", "2001:db8::1", true},
      {"2001:db8::/127", "2001:db8::2", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.range) + " holds " + std::string(c.address));
    const auto range = AddressRange::Parse(c.range);
    const auto address = IpAddress::Parse(c.address);
    // Both optionals are dereferenced below, so a row that does not parse must end the test here.
    ASSERT_TRUE(range && address);
    EXPECT_EQ(c.contained, range->Contains(*address));
  }
}

// Two prefix ranges either nest or are disjoint, so they meet exactly when they agree on the
// shorter prefix: 126 and 127 share their first seven bits, 127 and 128 differ in the first.
TEST(AddressRangeTest, Overlaps) {
  const struct {
    std::string_view a, b;
    bool overlap;
  } kCases[] = {
      {"127.0.0.0/8", "127.0.0.1", true},
      {"127.0.0.0/8", "127.1.0.0/16", true},
      {"127.0.0.0/8", "126.0.0.0/7", true},  // the wider one holds the other
      {"127.0.0.0/8", "128.0.0.0/8", false},
      {"0.0.0.0/0", "10.0.0.0/8", true},
      {"10.0.0.0/8", "::/0", false},
      {"::1", "::/127", true},
      {"::1", "::2", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " and " + std::string(c.b));
    const auto a = AddressRange::Parse(c.a);
    const auto b = AddressRange::Parse(c.b);
    ASSERT_TRUE(a && b);
    // Each pair is listed once, with the wider range on either side, so both directions are asked
    // to show that the order does not matter.
    EXPECT_EQ(c.overlap, a->Overlaps(*b));
    EXPECT_EQ(c.overlap, b->Overlaps(*a));
  }
}

}  // namespace
