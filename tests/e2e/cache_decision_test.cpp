// When a request is answered from the disk cache, and what the browser gets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <functional>

#include "base/Clock.h"
#include "e2e/ProxyHarness.h"
#include "http/HttpDate.h"
#include "support/LoopbackClient.h"
#include "support/OriginServer.h"

namespace korvane::ktest {
namespace {

// Decides by planting copies straight into a cache directory, sending a request through a fresh
// proxy and looking at what comes back. The body tells the source: the planted text for a copy,
// "origin" for the network. Tests without an OriginServer address port 1 of the loopback, where no
// server is expected, so a 200 can only come from disk. The log view then names the reason for the
// decision or the file used. This header announces six bytes, so the bodies stored with it are six
// bytes long.
constexpr const char kStoredHeader[] = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n";

// Every row gets its own proxy and origin, so no copy, setting or log line passes from one row to
// the next. A row names one reason for or against the cache, and the log line must show that this
// very reason decided.
TEST(CacheDecision, WhichRequestsTheCacheAnswers) {
  const std::time_t now = std::time(nullptr);
  const struct {
    const char* name;
    std::string stored;   // host and path of the stored copy ("" none)
    std::string header;   // its header file
    std::string path;     // request path
    std::string method;
    std::string fields;   // extra request fields
    std::function<void(ProxySettings&)> configure;
    // Drives three checks at once: whose body arrives, whether the origin saw a connection, and
    // whether the access log ends with a cache read.
    bool fromCache;
    std::string line;  // log view line that must appear
  } kCases[] = {
      {"plain copy", "a.txt", kStoredHeader, "/a.txt", "GET", "", {}, true, "-- Send cache ["},
      {"no copy", "", "", "/a.txt", "GET", "", {}, false, "-- Cache file is not found\r\n"},
      {"reload of a gif still served", "p.gif", kStoredHeader, "/p.gif", "GET",
       "Pragma: no-cache\r\n", {}, true, "-- Force cache ext(gif)\r\n"},
      {"reload of a txt", "a.txt", kStoredHeader, "/a.txt", "GET", "Pragma: no-cache\r\n", {},
       false, "-- Reload specified by HTTP request\r\n"},
      {"must-revalidate", "a.txt", kStoredHeader, "/a.txt", "GET",
       "Cache-Control: must-revalidate\r\n", {}, false, "-- Reload specified by HTTP request\r\n"},
      {"query", "a.txt", kStoredHeader, "/a.txt?x=1", "GET", "", {}, false,
       "-- Reload (Query parameters exist)\r\n"},
      {"query on a forced extension uses the copy without query", "i.jpg", kStoredHeader,
       "/i.jpg?size=2", "GET", "", {}, true, "-- Force cache ext(jpg)\r\n"},
      {"NoCacheExt wins over a copy", "run.cgi", kStoredHeader, "/run.cgi", "GET", "", {}, false,
       "-- Reload (NoCache ext(cgi))\r\n"},
      {"extension in both lists is never read", "b.gif", kStoredHeader, "/b.gif", "GET", "",
       [](ProxySettings& s) { s.SetNoCacheExt("gif;"); }, false, "-- Reload (NoCache ext(gif))\r\n"},
      {"directory URL has the extension html", "d/$$Default$$.dat", kStoredHeader, "/d/", "GET",
       "Pragma: no-cache\r\n", [](ProxySettings& s) { s.SetForceCacheExt("HTML;"); }, true,
       "-- Force cache ext(html)\r\n"},
      {"POST on a forced extension", "f.gif", kStoredHeader, "/f.gif", "POST",
       "Content-Length: 0\r\n", {}, true, "-- Force cache ext(gif)\r\n"},
      {"cache switched off", "a.txt", kStoredHeader, "/a.txt", "GET", "",
       [](ProxySettings& s) { s.SetCacheActive(0); }, false, "-- Reload (Cache is not active)\r\n"},
      {"freshness judged: no Date is stale", "a.txt", kStoredHeader, "/a.txt", "GET", "",
       [](ProxySettings& s) { s.SetAlwaysSendCache(0); }, false, "-- Cache is expired\r\n"},
      {"freshness judged: fresh by Last-Modified", "a.txt",
       "HTTP/1.1 200 OK\r\nDate: " + HttpDate(now) + "\r\nLast-Modified: " +
           HttpDate(now - 86400 * 365) + "\r\nContent-Length: 6\r\n\r\n",
       "/a.txt", "GET", "", [](ProxySettings& s) { s.SetAlwaysSendCache(0); }, true,
       "-- Send cache ["},
      {"broken header file", "a.txt", "garbage without an end", "/a.txt", "GET", "", {}, false,
       "-- Cached HTTP header file is broken\r\n"},
      {"empty header file is no copy", "a.txt", "", "/a.txt", "GET", "", {}, false,
       "-- Cache file is not found\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProxyHarness proxy;
    // Rows without a change of settings hold an empty function, and calling that would throw.
    if (c.configure) c.configure(proxy.settings());
    // The reply asks not to be stored, as the row is about reading the planted copy and not about
    // writing a new one.
    OriginServer origin([](const OriginRequest&, int) {
      return OriginReply::Ok("origin", true, "Cache-Control: no-store\r\n");
    });
    // The origin's port belongs to the directory name and is known only once the origin runs, so
    // the table leaves the host out and it is put in front here.
    const std::string host = HostLevel(origin) + "/";
    // Only an empty path means that nothing is planted. An empty header with a path still makes a
    // copy with an empty header file, which the last row needs.
    if (!c.stored.empty()) StoreCopy(proxy.cacheDir(), host + c.stored, c.header, "cached");
    const ReceivedResponse got = LoopbackClient::Exchange(
        proxy.port(), GetRequest(origin.Url(c.path), c.fields, c.method));
    EXPECT_EQ("200", got.status);
    EXPECT_EQ(c.fromCache ? "cached" : "origin", got.body);
    // Zero connections also rules out that the proxy asked the origin whether the copy is still
    // good.
    EXPECT_EQ(c.fromCache ? 0 : 1, origin.ConnectionCount());
    EXPECT_TRUE(Contains(proxy.view().Text(), c.line)) << proxy.view().Text();
    if (c.fromCache) {
      // The log keeps the URL as requested, not the name of the copy: the row for i.jpg is logged
      // with "/i.jpg?size=2".
      EXPECT_EQ(c.method + "," + origin.Url(c.path) + ",-,R", proxy.LogFileTexts().back());
    }
  }
}

// The length of 6 still describes the stored body although none of it is sent.
TEST(CacheDecision, HeadGetsTheStoredHeaderOnly) {
  ProxyHarness proxy;
  StoreCopy(proxy.cacheDir(), "127.0.0.1:1/h.gif", kStoredHeader, "cached");
  const ReceivedResponse got = LoopbackClient::Exchange(
      proxy.port(), GetRequest("http://127.0.0.1:1/h.gif", "", "HEAD"));
  EXPECT_EQ("200", got.status);
  EXPECT_EQ("6", got.Field("Content-Length"));
  EXPECT_EQ("", got.body);
}

TEST(CacheDecision, ReadOnlyDirectoryCopyIsServedAndNamed) {
  ProxyHarness proxy;
  // The directory to be tried later is filled first, so that the order of creation cannot be what
  // makes "first!" win.
  const auto second = proxy.dir() / "old2";
  const auto first = proxy.dir() / "old1";
  StoreCopy(second, "127.0.0.1:1/r.txt", kStoredHeader, "second");
  StoreCopy(first, "127.0.0.1:1/r.txt", kStoredHeader, "first!");
  // Configured without a trailing slash, and a missing directory before them.
  proxy.settings().SetReadCacheDir(100, (proxy.dir() / "missing").string());
  // The calls must add up although they pass the same number. If each replaced the one before,
  // only old2 would remain and the body would be "second".
  proxy.settings().SetReadCacheDir(100, first.string());
  proxy.settings().SetReadCacheDir(100, second.string());
  const ReceivedResponse got =
      LoopbackClient::Exchange(proxy.port(), GetRequest("http://127.0.0.1:1/r.txt"));
  EXPECT_EQ("first!", got.body);
  // The path in the log has exactly one slash between the directory and the host, although the
  // directory was configured without one at its end.
  EXPECT_TRUE(Contains(proxy.view().Text(),
                       "-- Send cache [" + (first / "127.0.0.1:1/r.txt").string() + "] OK\r\n"));
}

// A read-only tree whose host levels name no port (made elsewhere, or
// copied from before ports were part of the name) answers for any port; one
// that does name the port wins in the same directory. The main cache knows
// only the names with the port.
TEST(CacheDecision, ReadOnlyDirectoryWithoutPortsInItsNamesIsServed) {
  // The bodies name the kind of host level they were stored under. p.txt exists only without a
  // port, both.txt in both forms, and main.txt only without a port in the main cache.
  ProxyHarness proxy;
  const auto old = proxy.dir() / "old";
  StoreCopy(old, "127.0.0.1/p.txt", kStoredHeader, "noport");
  StoreCopy(old, "127.0.0.1/both.txt", kStoredHeader, "noport");
  StoreCopy(old, "127.0.0.1:1/both.txt", kStoredHeader, "port!!");
  StoreCopy(proxy.cacheDir(), "127.0.0.1/main.txt", kStoredHeader, "noport");
  proxy.settings().SetReadCacheDir(100, old.string());
  const ReceivedResponse got =
      LoopbackClient::Exchange(proxy.port(), GetRequest("http://127.0.0.1:1/p.txt"));
  EXPECT_EQ("noport", got.body);
  EXPECT_TRUE(Contains(proxy.view().Text(),
                       "-- Send cache [" + (old / "127.0.0.1/p.txt").string() + "] OK\r\n"));
  // Both names fit this request, so the body shows which of them is preferred.
  EXPECT_EQ("port!!",
            LoopbackClient::Exchange(proxy.port(), GetRequest("http://127.0.0.1:1/both.txt")).body);
  // Port 1 has no server: the main cache's port-less name is not a copy of it.
  EXPECT_EQ("504",
            LoopbackClient::Exchange(proxy.port(), GetRequest("http://127.0.0.1:1/main.txt")).status);
}

// The clock hook is given a plain function, which can carry no state of its own, so the time it
// returns is kept in this global.
std::time_t g_now = 0;
std::time_t FixedNow() { return g_now; }

// The age of a copy is counted from the modification time of its header file. With the clock 50
// seconds past it, a stored Age of 100 becomes 150, and a header without the field gets Age: 50
// after its last field.
TEST(CacheDecision, AgeIsRaisedOrAppended) {
  g_now = 1700000000;
  Clock::Set(&FixedNow);
  const struct {
    const char* name;
    std::string header;
    std::string want;
  } kCases[] = {
      {"raised", "HTTP/1.1 200 OK\r\nAge: 100\r\nContent-Length: 6\r\n\r\n",
       "HTTP/1.1 200 OK\r\nAge: 150\r\nContent-Length: 6\r\n\r\n"},
      {"appended", kStoredHeader, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nAge: 50\r\n\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProxyHarness proxy;
    StoreCopy(proxy.cacheDir(), "127.0.0.1:1/age.txt", c.header, "cached");
    // Set after the copy is stored, because writing the file stamps it with the real time.
    const utimbuf times{g_now - 50, g_now - 50};
    ASSERT_EQ(0, ::utime(proxy.HeaderFile("127.0.0.1:1/age.txt").c_str(), &times));
    const ReceivedResponse got =
        LoopbackClient::Exchange(proxy.port(), GetRequest("http://127.0.0.1:1/age.txt"));
    // The whole head is compared, so a second Age field, a moved field or any other added field
    // would fail.
    EXPECT_EQ(c.want, got.head);
    EXPECT_EQ("cached", got.body);
  }
  // The clock is shared by the whole process, so the fixed time is taken back before other tests
  // run.
  Clock::Set(nullptr);
}

// The copy is complete and would be served but for its length: the header leaves too little room
// for the Age field that a cached answer gets.
TEST(CacheDecision, HeaderTooLongForItsAgeGoesToTheNetwork) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest&, int) { return OriginReply::Ok("origin"); });
  std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nX-Pad: ";
  // Pads to the exact size, keeping 4 bytes for the blank line that ends the header: 43 bytes are
  // there already, so 8188 - 43 - 4 = 8141 letters follow.
  header += std::string(8188 - header.size() - 4, 'p');
  header += "\r\n\r\n";
  ASSERT_EQ(8188u, header.size());
  StoreCopy(proxy.cacheDir(), HostLevel(origin) + "/long.txt", header, "cached");
  const ReceivedResponse got =
      LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/long.txt")));
  EXPECT_EQ("origin", got.body);
  EXPECT_EQ(1, origin.ConnectionCount());
}

// The header promises 100 bytes and the data file has 60. By the time the shortage shows, the
// status line may be gone, so the answer can only stop early.
TEST(CacheDecision, ShortDataFileEndsTheAnswerWithoutAPage) {
  ProxyHarness proxy;
  StoreCopy(proxy.cacheDir(), "127.0.0.1:1/short.bin",
            "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", std::string(60, 's'));
  const ReceivedResponse got =
      LoopbackClient::Exchange(proxy.port(), GetRequest("http://127.0.0.1:1/short.bin"));
  EXPECT_EQ("200", got.status);
  // The browser sees a body shorter than announced, never an error page
  // taken for the missing bytes.
  EXPECT_EQ(std::string(60, 's'), got.body);
  EXPECT_TRUE(Contains(proxy.view().Text(),
                       "-- Send cache [" + proxy.DataFile("127.0.0.1:1/short.bin").string() +
                           "], or read-cache Failed\r\n"));
  // An answer that broke off must leave no line in the access log, neither as a cache read nor as
  // a fetch.
  for (const auto& line : proxy.LogFileTexts()) EXPECT_FALSE(Contains(line, "short.bin"));
}

}  // namespace
}  // namespace korvane::ktest
