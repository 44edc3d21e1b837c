// The log view transcript of whole requests, and pipeline corners.
#include <gtest/gtest.h>

#include "e2e/ProxyHarness.h"
#include "http/HtmlEscape.h"
#include "support/LoopbackClient.h"
#include "support/OriginServer.h"

namespace korvane::ktest {
namespace {

constexpr const char kDumpBar[] = "〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓\r\n";

TEST(PipelineTranscript, CacheHitShowsTheRequestTheServedHeaderAndTheOkLine) {
  ProxyHarness proxy;
  StoreCopy(proxy.cacheDir(), "127.0.0.1:1/t/page.txt",
            "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nAge: 0\r\n\r\n", "cached");
  const std::string request = GetRequest("http://127.0.0.1:1/t/page.txt");
  const ReceivedResponse got = LoopbackClient::Exchange(proxy.port(), request);
  ASSERT_EQ("cached", got.body);
  const std::string served = got.head;
  EXPECT_EQ(std::string(kDumpBar) + "-- Original request header [" +
                std::to_string(request.size()) + " Bytes]\r\n" + request +
                "-- Converted 'CACHE' response [" + std::to_string(served.size()) +
                " Bytes]\r\n" + served + "-- Send cache [" +
                proxy.DataFile("127.0.0.1:1/t/page.txt").string() + "] OK\r\n",
            proxy.view().Text());
}

}  // namespace
}  // namespace korvane::ktest
namespace korvane::ktest {
namespace {

bool Contains(const std::string& text, std::string_view needle) {
  return text.find(needle) != std::string::npos;
}

// The deny list is matched against the decoded URL. A %00 makes that URL
// impossible to form; such a request must not slip past the list to the
// server.
TEST(PipelineCorners, UrlThatCannotBeDecodedIsNeverForwarded) {
  for (bool withCacheDir : {true, false}) {
    SCOPED_TRACE(withCacheDir ? "with a cache directory" : "without a cache directory");
    ProxyHarness::Options options;
    options.withCacheDir = withCacheDir;
    ProxyHarness proxy(options);
    OriginServer origin([](const OriginRequest&, int) { return OriginReply::Ok("origin"); });
    ASSERT_TRUE(proxy.settings().SetDenyEntry(0, origin.Url("/secret/"), "", 0));
    const struct {
      const char* path;
      const char* status;
    } kCases[] = {
        {"/secret/a%00b.txt", "500"},
        {"/open/a%00b.txt", "500"},
        {"/open/a%2500b.txt", "200"},  // an escaped '%', not a NUL
        {"/secret/a.txt", "503"},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.path);
      const ReceivedResponse got =
          LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url(c.path)));
      EXPECT_EQ(c.status, got.status);
      if (std::string_view(c.status) == "500") {
        EXPECT_TRUE(Contains(got.body, "Cannot convert request header.")) << got.body;
      }
    }
    EXPECT_EQ(1, origin.ConnectionCount());
  }
}

// The deny list must judge the host the request goes to: a user part in
// front of the host, or an escaped '/' that makes the decoded URL name
// another host, must not carry a listed URL past it.
TEST(PipelineCorners, UserPartOrEscapedSlashDoesNotHideADeniedHost) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest&, int) { return OriginReply::Ok("origin"); });
  ASSERT_TRUE(proxy.settings().SetDenyEntry(0, origin.Url("/secret/"), "", 0));
  const std::string hostPort = "127.0.0.1:" + std::to_string(origin.port());
  const struct {
    std::string url;
    const char* status;
  } kCases[] = {
      {"http://someone@" + hostPort + "/secret/a.txt", "503"},
      {"http://someone:pw@" + hostPort + "/secret/a.txt", "503"},
      {"http://good.test%2F@" + hostPort + "/secret/a.txt", "500"},
      {"http://good.test%2F@" + hostPort + "/open/a.txt", "500"},
      {"http://someone@" + hostPort + "/open/a.txt", "200"},
      {"http://" + hostPort + "/open/b.txt", "200"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    const ReceivedResponse got = LoopbackClient::Exchange(proxy.port(), GetRequest(c.url));
    EXPECT_EQ(c.status, got.status);
  }
  EXPECT_EQ(2, origin.ConnectionCount());
}

}  // namespace
}  // namespace korvane::ktest
