// Who may use the proxy: the client list's entries, ranges and IPv6 among
// them, against this computer's loopback and own addresses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ClientList.h"

using namespace korvane;

namespace {

using Strings = std::vector<std::string>;

// Dereferences each parse result unchecked, so every text passed in must be a valid address.
std::vector<IpAddress> Addresses(const Strings& texts) {
  std::vector<IpAddress> out;
  for (const auto& t : texts) out.push_back(*IpAddress::Parse(t));
  return out;
}

TEST(ClientListTest, IsAllowed) {
  // This computer: 192.168.0.5 and fd00::5 on its interfaces, plus loopback.
  const Strings own = {"192.168.0.5", "fd00::5"};
  const struct {
    std::string_view name;
    Strings list;
    // Kept as text because IsAllowed takes text: an empty string or a host name has to be refused
    // there, even with an empty list that would admit loopback.
    std::string_view address;
    bool want;
  } kCases[] = {
      {"empty list: 127.0.0.1", {}, "127.0.0.1", true},
      {"empty list: any of 127/8", {}, "127.8.9.10", true},
      {"empty list: ::1", {}, "::1", true},
      {"empty list: own IPv4", {}, "192.168.0.5", true},
      {"empty list: own IPv6", {}, "fd00::5", true},
      {"empty list: own IPv4 seen as mapped", {}, "::ffff:192.168.0.5", true},
      {"empty list: loopback seen as mapped", {}, "::ffff:127.0.0.1", true},
      {"empty list: another computer", {}, "192.168.0.6", false},
      {"empty list: another IPv6 computer", {}, "fd00::6", false},
      {"empty list: no address", {}, "", false},
      {"empty list: a name", {}, "localhost", false},

      {"listed IPv4", {"192.168.0.9"}, "192.168.0.9", true},
      {"listed IPv4, peer mapped", {"192.168.0.9"}, "::ffff:192.168.0.9", true},
      {"listed mapped, peer plain", {"::ffff:192.168.0.9"}, "192.168.0.9", true},
      {"another computer listed: this one refused", {"192.168.0.9"}, "127.0.0.1", false},
      {"another computer listed: own address refused", {"192.168.0.9"}, "192.168.0.5", false},
      {"another computer listed: ::1 refused", {"192.168.0.9"}, "::1", false},
      {"IPv4 range", {"10.0.0.0/8"}, "10.1.2.3", true},
      {"IPv4 range, peer mapped", {"10.0.0.0/8"}, "::ffff:10.1.2.3", true},
      {"IPv4 range, outside", {"10.0.0.0/8"}, "11.0.0.1", false},
      {"IPv6 range", {"fd00::/8"}, "fd12::1", true},
      {"IPv6 range, outside", {"fd00::/8"}, "fe80::1", false},
      {"IPv6 range holds the own IPv6: loopback admitted", {"fd00::/8"}, "127.0.0.1", true},
      {"IPv6 entry, IPv4 peer", {"::/0"}, "10.0.0.1", false},

      {"127.0.0.1 listed: own address", {"127.0.0.1"}, "192.168.0.5", true},
      {"127.0.0.1 listed: own IPv6", {"127.0.0.1"}, "fd00::5", true},
      {"127.0.0.1 listed: ::1", {"127.0.0.1"}, "::1", true},
      {"127.0.0.1 listed: another computer", {"127.0.0.1"}, "192.168.0.6", false},
      {"::1 listed: 127.0.0.2", {"::1"}, "127.0.0.2", true},
      {"another loopback listed", {"127.0.0.9"}, "192.168.0.5", true},
      {"own address listed: loopback", {"192.168.0.5"}, "127.0.0.1", true},
      {"own IPv6 listed: loopback", {"fd00::5"}, "127.0.0.1", true},
      {"range holding the own address: ::1", {"192.168.0.0/24"}, "::1", true},
      {"range beside the own address: loopback", {"192.168.1.0/24"}, "127.0.0.1", false},

      {"trailing blank never matches", {"192.168.0.9 "}, "192.168.0.9", false},
      {"leading zeros never match", {"192.168.000.9"}, "192.168.0.9", false},
      {"a broken entry names nobody, the next one decides", {"10.0.0.0/33", "10.0.0.1"}, "10.0.0.1", true},
      {"only broken entries: this computer refused too", {"bogus"}, "127.0.0.1", false},
      {"several entries: the later one matches", {"10.0.0.1", "10.0.0.2"}, "10.0.0.2", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name));
    // A fresh list for each row keeps the entries of one case from deciding the next.
    ClientList list;
    list.SetOwnAddresses(Addresses(own));
    // Index 99 is past the end of every list here, so each Set appends and the entries keep their
    // row order. Set also succeeds for text that is no address: "bogus" admits nobody but still
    // makes the list non-empty, which switches off the empty-list rule and refuses 127.0.0.1.
    for (const auto& a : c.list) ASSERT_TRUE(list.Set(99, a));
    EXPECT_EQ(c.want, list.IsAllowed(c.address));
  }
}

TEST(ClientListTest, WithoutOwnAddressesOnlyLoopbackIsThisComputer) {
  ClientList list;
  EXPECT_TRUE(list.IsAllowed("127.0.0.1"));
  EXPECT_TRUE(list.IsAllowed("::1"));
  EXPECT_FALSE(list.IsAllowed("192.168.0.5"));
  EXPECT_TRUE(list.IsThisComputer(*IpAddress::Parse("127.1.1.1")));
  EXPECT_FALSE(list.IsThisComputer(*IpAddress::Parse("192.168.0.5")));
  list.SetOwnAddresses(Addresses({"192.168.0.5"}));
  // The mapped form parses to the plain IPv4 address, so it equals the own address just set.
  EXPECT_TRUE(list.IsThisComputer(*IpAddress::Parse("::ffff:192.168.0.5")));
}

// Indexes at or past the end append: Set(5, ...) lands at index 1, which is why Get(1) finds that
// text, and the accepted Set(2, ...) lands at index 2.
TEST(ClientListTest, EntriesKeepTheirTextAndTheSetRule) {
  ClientList list;
  EXPECT_TRUE(list.Set(0, "fd00::/8"));
  EXPECT_TRUE(list.Set(5, "not an address"));  // kept as typed, never matches
  // Index 2 equals the count at this point, so this is an append and the duplicate test applies;
  // replacing entry 2 would not be tested.
  EXPECT_FALSE(list.Set(2, "fd00::/8"));        // an equal text is not appended twice
  EXPECT_TRUE(list.Set(2, "FD00::/8"));         // texts compare exactly
  EXPECT_EQ(3, list.Count());
  std::string text;
  ASSERT_TRUE(list.Get(1, text));
  EXPECT_EQ("not an address", text);

  // A replacement brings its own range: the old one no longer admits.
  EXPECT_TRUE(list.IsAllowed("fd00::1"));
  EXPECT_TRUE(list.Set(0, "10.0.0.1"));
  EXPECT_TRUE(list.Set(2, std::nullopt));
  EXPECT_FALSE(list.IsAllowed("fd00::1"));
  EXPECT_TRUE(list.IsAllowed("10.0.0.1"));

  list.Clear();
  list.Append("10.0.0.1");
  list.Append("10.0.0.1");  // a load makes no duplicate test
  EXPECT_EQ(2, list.Count());
  EXPECT_TRUE(list.IsAllowed("10.0.0.1"));
  // Right after Clear, loopback would have been admitted by the empty-list rule. The appended
  // entries name another computer, so it is refused now.
  EXPECT_FALSE(list.IsAllowed("127.0.0.1"));
}

}  // namespace
