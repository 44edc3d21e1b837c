// What the cache keeps beside a copy and checks before it answers with it:
// the request fields a Vary answer names, and the copy's validators.
#include <gtest/gtest.h>

#include <string>

#include "e2e/ProxyHarness.h"
#include "support/LoopbackClient.h"
#include "support/OriginServer.h"

namespace ktest {
namespace {

bool Contains(const std::string& text, std::string_view needle) {
  return text.find(needle) != std::string::npos;
}

// A gzip body for a browser that accepts it, a plain body for one that does
// not: each stored copy answers only its kind of request, and an answer for
// the other kind replaces it.
TEST(StoredCopyTruth, VaryPairSelectsTheCopyByTheRequestsValue) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest& r, int) {
    const bool gzip = Contains(r.Field("Accept-Encoding"), "gzip");
    return OriginReply::Ok(gzip ? "GZIPPED" : "plain", true,
                           gzip ? "Vary: Accept-Encoding\r\nContent-Encoding: gzip\r\n"
                                : "Vary: Accept-Encoding\r\n");
  });
  const std::string url = origin.Url("/v.txt");
  const std::string gzip = "Accept-Encoding: gzip\r\n";

  EXPECT_EQ("GZIPPED", LoopbackClient::Exchange(proxy.port(), GetRequest(url, gzip)).body);
  EXPECT_EQ(1, origin.ConnectionCount());
  // The header file stays the server's header, byte for byte.
  EXPECT_EQ(0u, ReadFileText(proxy.HeaderFile(HostLevel(origin) + "/v.txt")).find("HTTP/1.1 200"));

  // Same value, blanks aside: from the copy.
  const auto again = LoopbackClient::Exchange(proxy.port(), GetRequest(url, "Accept-Encoding:  gzip \r\n"));
  EXPECT_EQ("GZIPPED", again.body);
  EXPECT_EQ(1, origin.ConnectionCount());

  // No Accept-Encoding: not the gzip copy; the plain answer replaces it.
  proxy.view().Clear();
  const auto plain = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
  EXPECT_EQ("plain", plain.body);
  EXPECT_FALSE(plain.HasField("Content-Encoding"));
  EXPECT_EQ(2, origin.ConnectionCount());
  EXPECT_TRUE(Contains(proxy.view().Text(), "-- Cached response is for another request (Vary)\r\n"));
  EXPECT_EQ("plain", ReadFileText(proxy.DataFile(HostLevel(origin) + "/v.txt")));

  EXPECT_EQ("plain", LoopbackClient::Exchange(proxy.port(), GetRequest(url)).body);
  EXPECT_EQ(2, origin.ConnectionCount());
  EXPECT_EQ("GZIPPED", LoopbackClient::Exchange(proxy.port(), GetRequest(url, gzip)).body);
  EXPECT_EQ(3, origin.ConnectionCount());
}

}  // namespace
}  // namespace ktest
