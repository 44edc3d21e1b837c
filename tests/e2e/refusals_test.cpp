// The refusals of the pipeline, in their order: proxy off, client address,
// unreadable request, deny list, cache, offline, only-if-cached, URL.
#include <gtest/gtest.h>

#include <chrono>

#include "e2e/ProxyHarness.h"
#include "http/HtmlEscape.h"
#include "support/LoopbackClient.h"
#include "support/OriginServer.h"

namespace korvane::ktest {
namespace {

TEST(Refusals, ProxySwitchedOffClosesWithoutAByte) {
  ProxyHarness proxy;
  OriginServer origin(AlwaysOk());
  proxy.settings().SetProxyActive(0);
  LoopbackClient browser(proxy.port());
  browser.Send(GetRequest(origin.Url("/a.txt")));
  std::string got;
  EXPECT_NE(LoopbackClient::End::kTimedOut, browser.ReadToEnd(got, std::chrono::seconds(30)));
  EXPECT_EQ("", got);
  EXPECT_EQ("", proxy.view().Text());
  EXPECT_EQ(0, origin.ConnectionCount());
}

TEST(Refusals, ClientAddressRules) {
  // This computer's own address is 127.0.0.2 (see ProxyHarness), and every
  // loopback address is this computer too: a browser here is refused only by
  // a list that names no address of this computer.
  const struct {
    const char* name;
    // Entries are tried as exact text too: the last two cases differ from the browser's address by
    // one blank or one zero.
    std::vector<std::string> list;
    const char* from;
    bool admitted;
  } kCases[] = {
      {"empty list, loopback", {}, "127.0.0.1", true},
      {"empty list, own address", {}, "127.0.0.2", true},
      {"empty list, any loopback address", {}, "127.0.0.3", true},
      {"another computer listed, loopback", {"10.9.8.7"}, "127.0.0.1", false},
      {"another computer listed, own address", {"10.9.8.7"}, "127.0.0.2", false},
      {"loopback listed, own address", {"127.0.0.1"}, "127.0.0.2", true},
      {"loopback listed, another loopback address", {"127.0.0.1"}, "127.0.0.3", true},
      {"range of another network listed, loopback", {"10.0.0.0/8"}, "127.0.0.3", false},
      {"loopback range listed", {"10.9.8.7", "127.0.0.0/8"}, "127.0.0.3", true},
      {"own address listed, loopback", {"127.0.0.2"}, "127.0.0.1", true},
      {"other computer listed", {"10.9.8.7", "127.0.0.3"}, "127.0.0.3", true},
      {"trailing blank never matches", {"127.0.0.3 "}, "127.0.0.3", false},
      {"leading zeros never match", {"127.0.0.03"}, "127.0.0.3", false},
  };
  // One proxy serves all the cases, so each round has to empty the address list and the view
  // itself.
  ProxyHarness proxy;
  OriginServer origin(AlwaysOk());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    while (proxy.settings().ClientAddrCount() > 0) proxy.settings().SetClientAddr(0, nullptr);
    // The index lies far beyond these short lists, so entries are added one after another in the
    // order of the table.
    for (const auto& entry : c.list) proxy.settings().SetClientAddr(1000, entry);
    // The refusal is compared with the whole text of the view, so nothing from the previous case
    // may remain.
    proxy.view().Clear();

    LoopbackClient browser(proxy.port(), c.from);
    ASSERT_TRUE(browser.connected());
    // Read while the socket is still connected: the refusal reports address and port, and the
    // system picks a new port for each connection.
    const uint16_t clientPort = browser.LocalPort();
    browser.Send(GetRequest(origin.Url("/a.txt")));
    const ReceivedResponse got = ReceivedResponse::From(browser.ReadAll());
    if (c.admitted) {
      EXPECT_EQ("200", got.status);
      EXPECT_EQ("from origin", got.body);
      // An admitted browser leaves none of the traces checked below.
      continue;
    }
    EXPECT_EQ("HTTP/1.0 503 Service Unavailable", got.head.substr(0, got.head.find("\r\n")));
    EXPECT_TRUE(Contains(got.body, "Client address is not allowed.<BR>\r\n"));
    const std::string who = std::string(c.from) + ":" + std::to_string(clientPort);
    EXPECT_EQ("≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡\r\n-- Request from unregisterd address(" + who + ")\r\n",
              proxy.view().Text());
    // The log grows over all the cases, so this refusal is the last text; the check for an empty
    // list protects back().
    const auto texts = proxy.LogFileTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ("ProxyEvent,Request from unregisterd addr," + std::string(c.from) + "," +
                  std::to_string(clientPort),
              texts.back());
  }
}

TEST(Refusals, UnreadableRequestGets500AndNoLine) {
  ProxyHarness proxy;
  // The blank lines in front end the header before it holds anything. The well-formed GET behind
  // them must not be taken as the request.
  const ReceivedResponse got =
      LoopbackClient::Exchange(proxy.port(), "\r\n\r\nGET http://127.0.0.1/ HTTP/1.0\r\n\r\n");
  EXPECT_EQ("500", got.status);
  EXPECT_TRUE(Contains(got.body, "Cannot parse HTTP request header."));
  EXPECT_EQ("", proxy.view().Text());
}

TEST(Refusals, DenyListComesBeforeCacheAndOffline) {
  for (bool withCacheDir : {true, false}) {
    SCOPED_TRACE(withCacheDir ? "with a cache directory" : "without a cache directory");
    ProxyHarness::Options options;
    options.withCacheDir = withCacheDir;
    ProxyHarness proxy(options);
    OriginServer origin(AlwaysOk());
    // A stored copy that would otherwise be served, even offline.
    StoreCopy(proxy.cacheDir(), HostLevel(origin) + "/secret/a%b.txt",
              "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n", "cached");
    proxy.settings().SetOfflineMode(1);
    const std::string prefix = origin.Url("/secret/");
    ASSERT_TRUE(proxy.settings().SetDenyEntry(0, prefix, "", 0));

    // The deny list sees the decoded URL, and the page shows it escaped.
    const ReceivedResponse got =
        LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/secret/a%25b.txt?<&>")));
    // Offline mode answers 503 as well, so the status alone does not prove which refusal came
    // first; the page text and the log line below do.
    EXPECT_EQ("503", got.status);
    // Decoding turns %25 into % and leaves "?<&>" as it is. The view shows this plain form, while
    // the page has to write &lt;&amp;&gt; to keep the URL from being read as markup.
    const std::string decoded = prefix + "a%b.txt?<&>";
    EXPECT_TRUE(Contains(got.body, "URL <STRONG>" + prefix +
                                       "a%b.txt?&lt;&amp;&gt;</STRONG> found in deny address "
                                       "list.<BR>Request rejected."))
        << got.body;
    EXPECT_TRUE(Contains(proxy.view().Text(),
                         "-- Request rejected (deny address) [" + decoded + "]\r\n"));
    EXPECT_FALSE(Contains(proxy.view().Text(), "-- Send cache"));
    EXPECT_EQ(0, origin.ConnectionCount());
  }
}

TEST(Refusals, DenyExtensionFilterWorksWithoutACacheDirectory) {
  for (bool withCacheDir : {true, false}) {
    SCOPED_TRACE(withCacheDir ? "with a cache directory" : "without a cache directory");
    ProxyHarness::Options options;
    options.withCacheDir = withCacheDir;
    ProxyHarness proxy(options);
    OriginServer origin(AlwaysOk());
    // The prefix covers the whole server, so the extension list decides. It is separated by
    // semicolons and compared without regard to case, and a query is not part of the extension:
    // "/pkg.msi?v=2" counts as msi.
    ASSERT_TRUE(proxy.settings().SetDenyEntry(0, origin.Url("/"), "exe;msi", 0));
    const struct {
      const char* path;
      const char* status;
    } kCases[] = {
        {"/tools/setup.EXE", "503"},
        {"/tools/readme.txt", "200"},
        {"/pkg.msi?v=2", "503"},
        // Paths the cache cannot hold keep their extension for the filter.
        {"/tools//setup.exe", "503"},
        {"/tools/../setup.exe", "503"},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(c.status,
                LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url(c.path))).status);
    }
    // Only readme.txt may reach the server; the other four are refused before a connection is
    // made.
    EXPECT_EQ(1, origin.ConnectionCount());
  }
}

TEST(Refusals, OfflineServesTheCacheAndRefusesTheRest) {
  ProxyHarness proxy;
  OriginServer origin(AlwaysOk());
  StoreCopy(proxy.cacheDir(), HostLevel(origin) + "/kept.txt", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n",
            "cached");
  StoreCopy(proxy.cacheDir(), HostLevel(origin) + "/run.cgi", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n",
            "cached");
  proxy.settings().SetOfflineMode(1);

  const ReceivedResponse kept =
      LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/kept.txt")));
  EXPECT_EQ("200", kept.status);
  EXPECT_EQ("cached", kept.body);

  // Each path misses the cache for a different reason, and `line` is the one the view has to give
  // before the offline refusal.
  const struct {
    const char* path;
    const char* line;
  } kRefused[] = {
      {"/missing.txt", "-- Cache file is not found\r\n"},
      // NoCacheExt holds even offline: the stored .cgi copy is never read.
      {"/run.cgi", "-- Reload (NoCache ext(cgi))\r\n"},
      // The page names the URL escaped for HTML.
      {"/missing.txt?q=<b>&r=\"x\"", "-- Reload (Query parameters exist)\r\n"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.path);
    // Otherwise a line written for an earlier path could satisfy the search below.
    proxy.view().Clear();
    const std::string url = origin.Url(c.path);
    const ReceivedResponse got = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
    EXPECT_EQ("503", got.status);
    EXPECT_TRUE(Contains(got.body, "<STRONG>OFF-Line mode</STRONG> : Cannot connect to server "
                                   "<STRONG>" + HtmlEscape(url) + "</STRONG>."))
        << got.body;
    // The two lines are searched as one string, so the offline refusal has to follow the cache's
    // reason directly, with nothing between them.
    EXPECT_TRUE(Contains(proxy.view().Text(),
                         std::string(c.line) + "-- Can not connect to server (Offline mode)\r\n"));
  }
  EXPECT_EQ(0, origin.ConnectionCount());
}

TEST(Refusals, OnlyIfCachedWithoutCopyGets404WithoutConnecting) {
  ProxyHarness proxy;
  OriginServer origin(AlwaysOk());
  // The directive is written in mixed case here and in lower case further down; both have to be
  // understood.
  const ReceivedResponse got = LoopbackClient::Exchange(
      proxy.port(), GetRequest(origin.Url("/none.txt"), "Cache-Control: Only-If-Cached\r\n"));
  EXPECT_EQ("404", got.status);
  EXPECT_TRUE(Contains(got.body,
                       "Cache is not available. (\"Cache-Control: only-if-cached\" specified)"));
  EXPECT_TRUE(Contains(proxy.view().Text(),
                       "-- Can not connect to server (Cache-Control: only-if-cached)\r\n"));
  EXPECT_EQ(0, origin.ConnectionCount());

  // The cache had its chance first: a stored copy answers.
  StoreCopy(proxy.cacheDir(), HostLevel(origin) + "/kept.txt", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n",
            "cached");
  const ReceivedResponse kept = LoopbackClient::Exchange(
      proxy.port(), GetRequest(origin.Url("/kept.txt"), "Cache-Control: only-if-cached\r\n"));
  EXPECT_EQ("cached", kept.body);
  // Still zero after both requests: neither the miss nor the hit may open a connection.
  EXPECT_EQ(0, origin.ConnectionCount());
}

TEST(Refusals, PathOnlyRequestCannotBeConverted) {
  ProxyHarness proxy;
  // The request line has no scheme or host, and the Host field is not used to make up for them.
  const ReceivedResponse got =
      LoopbackClient::Exchange(proxy.port(), "GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ("500", got.status);
  EXPECT_TRUE(Contains(got.body, "Cannot convert request header."));
  // The cache had its say; the conversion itself writes no line.
  const std::string view = proxy.view().Text();
  // The search resumes 3 characters into the cache line, just past its own "-- ", so finding
  // nothing means that no other line follows it.
  EXPECT_EQ(std::string::npos, view.find("-- ", view.find("-- Cache file is not found\r\n") + 3));
}

TEST(Refusals, UnreachableServerAndUpstreamProxyGet504) {
  ProxyHarness proxy;
  // A port nobody listens on: take one from the system and close it again.
  uint16_t closedPort;
  {
    // The inner scope destroys this server before the port is used, which leaves a number that was
    // free a moment ago and refuses connections.
    OriginServer gone(AlwaysOk());
    closedPort = gone.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(closedPort) + "/x.txt";
  ReceivedResponse got = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
  EXPECT_EQ("504", got.status);
  EXPECT_TRUE(Contains(got.body, "Cannot connect to server <STRONG>127.0.0.1</STRONG>."));
  EXPECT_TRUE(Contains(proxy.view().Text(), "-- Can not connect to server [127.0.0.1].\r\n"
                                            "-- Forward response Failed\r\n"));

  // The second half repeats the same URL through an upstream proxy, so the lines of the first
  // attempt have to go.
  proxy.view().Clear();
  // The upstream proxy is put on the same closed port, so host and failure are identical; only the
  // wording tells which of the two could not be reached.
  proxy.settings().SetUseProxy(1);
  proxy.settings().SetProxyAddr("127.0.0.1");
  proxy.settings().SetProxyPort(std::to_string(closedPort));
  got = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
  EXPECT_EQ("504", got.status);
  EXPECT_TRUE(Contains(got.body, "Cannot connect to upper proxy server <STRONG>127.0.0.1</STRONG>."));
  EXPECT_TRUE(Contains(proxy.view().Text(), "-- Can not connect to upper proxy server [127.0.0.1].\r\n"));
}

}  // namespace
}  // namespace korvane::ktest
