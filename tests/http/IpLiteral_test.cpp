#include "http/IpLiteral.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvane;

namespace {

TEST(IpLiteralTest, EveryFormTheResolverReadsHasOneText) {
  const struct {
    const char* host;
    const char* canonical;  // nullptr: not a literal
  } kCases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"127.0.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"0x7f000001", "127.0.0.1"},
      {"0x7F.0.0.1", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},
      {"0127.0.0.1", "87.0.0.1"},  // a leading zero is octal, not decimal
      {"127.000.000.001", "127.0.0.1"},
      {"0x.0.0.0x1", "0.0.0.1"},
      {"4294967295", "255.255.255.255"},
      {"[::ffff:127.0.0.1]", "127.0.0.1"},
      {"[::FFFF:7f00:1]", "127.0.0.1"},
      {"[0:0:0:0:0:0:0:1]", "[::1]"},
      {"[2001:DB8::0:1]", "[2001:db8::1]"},
      {"4294967296", nullptr},    // beyond 32 bits
      {"256.0.0.1", nullptr},     // a byte part beyond its byte
      {"127.0.0.1.1", nullptr},   // five parts
      {"127.0.0.1.", nullptr},    // an empty part
      {"1.2.65536", nullptr},     // a last part beyond its two bytes
      {"08.0.0.1", nullptr},      // no octal digit
      {"1.example", nullptr},
      {"example.com", nullptr},
      {"", nullptr},
      {"::1", nullptr},           // an IPv6 literal is written in brackets
      {"[fe80::1%25eth0]", nullptr},
      {"[127.0.0.1]", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host);
    const std::optional<std::string> got = IpLiteral::Canonical(c.host);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(c.canonical, *got);
    }
  }
}

}  // namespace
