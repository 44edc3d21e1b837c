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

// A request line the server might split otherwise than we do is refused
// with the proxy's page and nothing is forwarded.
TEST(PipelineCorners, RequestLineOfThreeWordsWithATokenMethodOnly) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest&, int) { return OriginReply::Ok("origin"); });
  const std::string url = origin.Url("/a");
  const struct {
    const char* name;
    std::string line;
    const char* status;
  } kCases[] = {
      {"a control byte in the method", "G\x1bT " + url + " HTTP/1.1", "400"},
      {"a body glued to the method", "{\"query\":42}GET " + url + " HTTP/1.1", "400"},
      {"bytes that are no text", "\xff\xfe " + url + " HTTP/1.1", "400"},
      {"four words", "GET " + url + " / HTTP/1.1", "400"},
      {"a second path", "HEAD " + url + " / HTTP/1.1", "400"},
      {"two words", "GET " + url, "400"},
      {"runs of blanks between three words", "GET  " + url + "\t HTTP/1.1", "200"},
      {"an unusual token method", "M-SEARCH " + url + " HTTP/1.1", "200"},
  };
  int forwarded = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ReceivedResponse got = LoopbackClient::Exchange(
        proxy.port(), c.line + "\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(c.status, got.status);
    if (got.status == "400") {
      EXPECT_NE(std::string::npos, got.head.find("400 Bad Request"));
      EXPECT_NE(std::string::npos, got.body.find("Invalid request line."));
    } else {
      ++forwarded;
    }
  }
  ASSERT_EQ(forwarded, origin.ConnectionCount());
  for (const OriginRequest& r : origin.Requests()) EXPECT_EQ("/a", r.target);
}

// The fragment is no part of what is asked for: the server never sees it,
// and the copy stored under the plain name was fetched for the plain name.
TEST(PipelineCorners, FragmentIsStrippedBeforeAnythingElse) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest& r, int) { return OriginReply::Ok(r.target); });
  const auto first = LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/f.html#EVIL")));
  EXPECT_EQ("/f.html", first.body);
  ASSERT_EQ(1, origin.ConnectionCount());
  EXPECT_EQ("/f.html", origin.Requests()[0].target);
  EXPECT_EQ("/f.html", ReadFileText(proxy.DataFile(HostLevel(origin) + "/f.html")));
  // A '?' inside the fragment asks no query: the copy answers.
  const auto second =
      LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/f.html#a?b")));
  EXPECT_EQ("/f.html", second.body);
  EXPECT_TRUE(second.HasField("Age"));
  EXPECT_EQ(1, origin.ConnectionCount());
}

// An encoded '#' or '?' is part of the path the server is asked for; decoded
// it would end the name, and the answer for "/f.html%23EVIL" would be the
// copy of "/f.html". Such a URL is relayed and never stored or served from
// a copy, and the plain URL keeps answers of its own.
TEST(PipelineCorners, EncodedFragmentOrQueryMarkNamesNoCopy) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest& r, int) { return OriginReply::Ok(r.target); });
  const std::string host = HostLevel(origin);
  for (const char* path : {"/f.html%23EVIL", "/f.html%3fEVIL", "/f.html%23EVIL"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(path, LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url(path))).body);
    EXPECT_EQ("GET," + origin.Url(path) + ",200,N", proxy.LogFileTexts().back());
  }
  EXPECT_EQ(3, origin.ConnectionCount());
  EXPECT_FALSE(std::filesystem::exists(proxy.DataFile(host + "/f.html")));
  const auto plain = LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/f.html")));
  EXPECT_EQ("/f.html", plain.body);
  EXPECT_FALSE(plain.HasField("Age"));
  EXPECT_EQ(4, origin.ConnectionCount());
  // Stored now under its own name, it does not answer the escaped URL either.
  EXPECT_EQ("/f.html", ReadFileText(proxy.DataFile(host + "/f.html")));
  EXPECT_EQ("/f.html%23EVIL",
            LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/f.html%23EVIL"))).body);
  EXPECT_EQ(5, origin.ConnectionCount());
}

// Every text the resolver reads as 127.0.0.1 is 127.0.0.1 for the deny list,
// the cache name and the connection alike.
TEST(PipelineCorners, IpLiteralAliasesAreTheirCanonicalHost) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest& r, int) { return OriginReply::Ok(r.target); });
  const std::string port = std::to_string(origin.port());
  ASSERT_TRUE(proxy.settings().SetDenyEntry(0, origin.Url("/deny"), "", 0));
  const char* const kAliases[] = {"[::ffff:127.0.0.1]", "127.1",      "2130706433",
                                  "0x7f.0.0.1",         "0177.0.0.01", "127.0.1",
                                  "%31%32%37.1",        "[::FFFF:7f00:1]"};
  for (const char* alias : kAliases) {
    SCOPED_TRACE(alias);
    const std::string base = std::string("http://") + alias + ":" + port;
    const auto denied = LoopbackClient::Exchange(proxy.port(), GetRequest(base + "/deny"));
    EXPECT_EQ("503", denied.status);
    EXPECT_NE(std::string::npos, denied.body.find(origin.Url("/deny")));
    const auto open = LoopbackClient::Exchange(proxy.port(), GetRequest(base + "/open.txt"));
    EXPECT_EQ("/open.txt", open.body);
  }
  // Text after a blank is no part of an address: such a host names nothing.
  for (const char* trailing : {"127.0.0.1%20x", "127.1%09x"}) {
    SCOPED_TRACE(trailing);
    const std::string url = std::string("http://") + trailing + ":" + port + "/deny";
    EXPECT_NE("200", LoopbackClient::Exchange(proxy.port(), GetRequest(url)).status);
  }
  // One copy under the canonical name served them all after the first.
  EXPECT_EQ(1, origin.ConnectionCount());
  EXPECT_EQ("/open.txt", ReadFileText(proxy.DataFile(HostLevel(origin) + "/open.txt")));
  for (const OriginRequest& r : origin.Requests()) EXPECT_NE(std::string::npos, r.target.find("open"));
}

// The Host field names the host connected to, decoded as the deny list read it.
TEST(PipelineCorners, HostFieldOfAnEscapedHostIsDecoded) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest&, int) { return OriginReply::Ok("origin"); });
  const std::string authority = "127.0.0.1:" + std::to_string(origin.port());
  const std::string url = "http://%31%32%37.0.0.1:" + std::to_string(origin.port()) + "/x";
  const std::string request = "GET " + url + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
  EXPECT_EQ("origin", LoopbackClient::Exchange(proxy.port(), request).body);
  ASSERT_EQ(1, origin.ConnectionCount());
  EXPECT_EQ(authority, origin.Requests()[0].Field("Host"));
  EXPECT_EQ("/x", origin.Requests()[0].target);
}

}  // namespace
}  // namespace korvane::ktest
