/*
 * Runs tables of request targets and Host values through the functions that decide whether a
 * request is meant for the proxy itself, and through the one that takes the path out of such a
 * target. A target that is only a path is judged by the Host value, an absolute one by the host
 * and port in its URL. The first test supplies port and addresses itself; the second passes just
 * the port.
 */
#include "proxy/SelfAddress.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

TEST(SelfAddress, OriginFormNeedsAProxyNameAndThePortAbsoluteFormNeedsKorvaneOrThisComputer) {
  // A fixed address list keeps the results independent of the computer running the test.
  const ProxyIdentity self{8080, {"127.0.0.1", "::1", "192.0.2.7"}};
  const struct {
    const char* target;
    const char* host;
    bool want;
  } kCases[] = {
      {"/", "localhost:8080", true},
      {"/metrics", "KORVANE:8080", true},
      {"/", " 192.0.2.7:8080 ", true},
      {"/", "[::1]:8080", true},
      {"/", "localhost", false},        // port 80 is not the proxy's
      {"/", "localhost:8081", false},
      {"/", "example.com:8080", false},  // another host: today's 500 page
      {"/", "", false},
      {"/", "localhost:80x", false},
      {"http://korvane/", "", true},
      {"http://korvane:1234/cache?prefix=x", "", true},
      {"HTTP://Korvane", "", true},
      {"http://user@korvane/", "", true},
      {"http://127.0.0.1:8080/", "", true},
      {"http://localhost:8080/metrics", "", true},
      {"http://[::1]:8080/", "", true},
      {"http://192.0.2.7:8080/", "", true},
      {"http://127.0.0.1/", "", false},  // a local web server on port 80: forwarded
      {"http://127.0.0.1:8081/", "", false},
      {"http://korvane.example/", "", false},
      {"http://example.com/", "korvane:8080", false},  // Host does not decide for absolute URLs
      {"ftp://korvane/", "", false},
      {"*", "localhost:8080", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.target) + " Host: " + c.host);
    EXPECT_EQ(c.want, IsAddressedToProxy(c.target, c.host, self));
  }
}

TEST(SelfAddress, ThisProxyLooksUpItsAddressesOnlyWhenThePortMatches) {
  const struct {
    const char* target;
    const char* host;
    bool want;
  } kCases[] = {
      {"/", "127.0.0.1:8080", true},
      {"/", "[::1]:8080", true},
      {"/", "korvane:8080", true},
      {"/", "127.0.0.1:8081", false},
      {"http://korvane/", "", true},
      {"http://127.0.0.1:8080/metrics", "", true},
      {"http://127.0.0.1:80/", "", false},
      {"http://example.com:8080/", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.target) + " Host: " + c.host);
    // No identity is passed, so the loopback addresses in the table must be known without being
    // supplied.
    EXPECT_EQ(c.want, IsAddressedToThisProxy(c.target, c.host, 8080));
  }
}

TEST(SelfAddress, SelfPathIsThePathAndQuery) {
  const struct {
    const char* target;
    const char* want;
  } kCases[] = {
      {"/cache?prefix=http://h/", "/cache?prefix=http://h/"},
      {"http://korvane/metrics", "/metrics"},
      {"http://korvane", "/"},
      {"http://korvane?x=1", "/?x=1"},
      {"http://u:p@korvane:8080/cache/remove", "/cache/remove"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(c.want, SelfPath(c.target));
  }
}

TEST(SelfAddress, ThisComputerAlwaysHasItsLoopbackAddresses) {
  const std::vector<std::string> addresses = ThisComputersAddresses();
  // Searched for, because the position in the list is not part of the check.
  EXPECT_NE(addresses.end(), std::find(addresses.begin(), addresses.end(), "127.0.0.1"));
  EXPECT_NE(addresses.end(), std::find(addresses.begin(), addresses.end(), "::1"));
}

}  // namespace
