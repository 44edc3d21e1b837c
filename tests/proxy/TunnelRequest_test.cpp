#include "proxy/TunnelRequest.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvane;

namespace {

TEST(TunnelTarget, ParsesHostAndPortOfAConnectRequest) {
  const struct {
    std::string_view in;
    bool ok;
    std::string host;
    int port;
  } kCases[] = {
      {"example.test:443", true, "example.test", 443},
      {"127.0.0.1:8443", true, "127.0.0.1", 8443},
      {"[::1]:443", true, "::1", 443},
      {"[fd00::1]:65535", true, "fd00::1", 65535},
      {"example.test", false, "", 0},       // a tunnel names its port
      {"example.test:", false, "", 0},
      {"example.test:0", false, "", 0},
      {"example.test:65536", false, "", 0},
      {"example.test:44a", false, "", 0},
      {":443", false, "", 0},
      {"::1:443", false, "", 0},            // an IPv6 literal needs brackets
      {"[::1]443", false, "", 0},
      {"[::1", false, "", 0},
      {"http://example.test:443/", false, "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    TunnelTarget target;
    ASSERT_EQ(c.ok, ParseTunnelTarget(c.in, target));
    // The host and port of a refused row are not compared, so nothing is promised about the target
    // after a failure.
    if (!c.ok) continue;
    EXPECT_EQ(c.host, target.host);
    EXPECT_EQ(c.port, target.port);
  }
}

// An entry without a port matches on 443 whatever its scheme, and bad.test/ matches on 8443 too;
// an entry with a port matches on that one only. An entry with a path beyond the slash never
// matches, since a tunnel shows no path. An empty entry matches nothing.
TEST(TunnelTarget, DenyEntryNamesTheHostWithAnySchemeAndNoPath) {
  const struct {
    std::string_view entry;
    std::string_view host;
    int port;
    bool refused;
  } kCases[] = {
      {"https://bad.test/", "bad.test", 443, true},
      {"http://bad.test/", "bad.test", 443, true},
      {"bad.test", "bad.test", 443, true},
      {"bad.test/", "bad.test", 8443, true},
      {"HTTPS://BAD.test", "bad.test", 443, true},  // letter case ignored
      {"https://bad.test:8443/", "bad.test", 8443, true},
      {"https://bad.test:8443/", "bad.test", 443, false},  // another port
      {"https://bad.test/private/", "bad.test", 443, false},  // a longer path
      {"https://bad.test/x", "bad.test", 443, false},
      {"https://bad.test.example/", "bad.test", 443, false},
      {"https://bad.tes", "bad.test", 443, false},  // no prefix matching of hosts
      {"https://[::1]/", "::1", 443, true},
      {"", "bad.test", 443, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.entry) + " vs " + std::string(c.host));
    EXPECT_EQ(c.refused, DenyEntryNamesHost(c.entry, c.host, static_cast<std::uint16_t>(c.port)));
  }
}

TEST(TunnelTarget, DenyUrlNamesThePortOnlyWhenItIsNot443) {
  // 443 is the default port of https and is left out.
  EXPECT_EQ("https://bad.test/", TunnelDenyUrl({"bad.test", 443}));
  EXPECT_EQ("https://bad.test:8443/", TunnelDenyUrl({"bad.test", 8443}));
  EXPECT_EQ("https://[::1]:8443/", TunnelDenyUrl({"::1", 8443}));
}

}  // namespace

namespace korvane {
namespace {

// The leaf takes the browser's spelling of the tunnel's own host, and never
// a name of another host (whose server is not the one that answers).
TEST(TunnelTarget, LeafNamesTheServerNameOnlyWhenItIsTheTunnelsHost) {
  const struct {
    const char* serverName;
    const char* tunnelHost;
    const char* want;
  } kCases[] = {
      {"example.com", "Example.COM", "example.com"},
      {"EXAMPLE.com", "example.com", "EXAMPLE.com"},
      {"", "example.com", "example.com"},
      {"bank.example", "example.com", "example.com"},
      {"example.com.evil", "example.com", "example.com"},
      {"sub.example.com", "example.com", "example.com"},
      {"localhost", "127.0.0.1", "127.0.0.1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.serverName) + " / " + c.tunnelHost);
    EXPECT_EQ(c.want, LeafName(c.serverName, c.tunnelHost));
  }
}

}  // namespace
}  // namespace korvane
