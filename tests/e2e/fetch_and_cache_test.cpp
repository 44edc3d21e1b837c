// A request forwarded to the origin, stored, then answered from the cache.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "e2e/ProxyHarness.h"
#include "support/LoopbackClient.h"
#include "support/OriginServer.h"

namespace korvane::ktest {
namespace {

std::string Get(const std::string& url, std::string_view extra = "") {
  return "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra) + "\r\n";
}

TEST(FetchAndCache, StoresThenServesFromCacheWithAge) {
  ProxyHarness proxy;
  ASSERT_TRUE(proxy.started());
  OriginServer origin([](const OriginRequest&, int) {
    return OriginReply::Ok("hello, world", true, "Content-Type: text/plain\r\n");
  });
  const std::string url = origin.Url("/docs/page.txt");

  ReceivedResponse first = LoopbackClient::Exchange(proxy.port(), Get(url));
  EXPECT_EQ("200", first.status);
  EXPECT_EQ("hello, world", first.body);
  EXPECT_EQ("close", first.Field("Connection"));
  ASSERT_EQ(1, origin.ConnectionCount());
  // Origin form, single spaces, fields as the browser sent them.
  EXPECT_EQ("GET /docs/page.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", origin.Requests()[0].head);

  const std::string stored = HostLevel(origin) + "/docs/page.txt";
  EXPECT_EQ("hello, world", ReadFileText(proxy.DataFile(stored)));
  // The header file holds the block as the server sent it: no Connection: close.
  EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\n",
            ReadFileText(proxy.HeaderFile(stored)));
  EXPECT_NE(std::string::npos,
            proxy.view().Text().find("-- Forward response OK, and Store to [" +
                                     proxy.DataFile(stored).string() + "]\r\n"));

  ReceivedResponse second = LoopbackClient::Exchange(proxy.port(), Get(url));
  EXPECT_EQ("200", second.status);
  EXPECT_EQ("hello, world", second.body);
  EXPECT_TRUE(second.HasField("Age"));
  EXPECT_FALSE(second.HasField("Connection"));  // a stored header goes out as stored
  EXPECT_EQ(1, origin.ConnectionCount());
  EXPECT_NE(std::string::npos, proxy.view().Text().find(
                                   "-- Send cache [" + proxy.DataFile(stored).string() + "] OK\r\n"));

  const auto texts = proxy.LogFileTexts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ("GET," + url + ",200,W", texts[1]);
  EXPECT_EQ("GET," + url + ",-,R", texts[2]);
}

// The cache holds pages fetched with the user's cookies, and the side file
// of a "Vary: Cookie" answer holds the cookie itself: every folder the store
// makes is the user's alone, and so is every file, whatever the umask.
TEST(FetchAndCache, StoredFilesAndFoldersAreTheUsersAlone) {
  const mode_t oldMask = ::umask(022);
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest&, int) {
    return OriginReply::Ok("private page", true, "Vary: Cookie\r\n");
  });
  EXPECT_EQ("private page",
            LoopbackClient::Exchange(proxy.port(), Get(origin.Url("/d/e/p.html"), "Cookie: s=1\r\n"))
                .body);
  ::umask(oldMask);
  const std::filesystem::path host = proxy.cacheDir() / HostLevel(origin);
  auto mode = [](const std::filesystem::path& p) {
    struct stat info {};
    EXPECT_EQ(0, ::stat(p.c_str(), &info)) << p;
    return info.st_mode & 07777;
  };
  for (const auto& dir : {host, host / "d", host / "d" / "e"}) {
    SCOPED_TRACE(dir.string());
    EXPECT_EQ(0700u, mode(dir));
  }
  int files = 0;
  for (const auto& item : std::filesystem::directory_iterator(host / "d" / "e")) {
    SCOPED_TRACE(item.path().string());
    EXPECT_EQ(0600u, mode(item.path()));
    ++files;
  }
  EXPECT_EQ(3, files);  // the body, its header and the Vary side file
}

}  // namespace
}  // namespace korvane::ktest

namespace korvane::ktest {
namespace {

TEST(FetchAndCache, ParallelBrowsersEachGetTheirOwnBody) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest& r, int) {
    // Each path names its own body, large enough to interleave on the wire.
    return OriginReply::Ok(std::string(200000, r.target.back()));
  });
  std::vector<std::thread> browsers;
  std::vector<std::string> bodies(12);
  for (size_t i = 0; i < bodies.size(); ++i) {
    browsers.emplace_back([&, i] {
      // Pairs of browsers ask for the same URL at the same time.
      const char name = static_cast<char>('a' + i / 2);
      bodies[i] = LoopbackClient::Exchange(proxy.port(), Get(origin.Url(std::string("/p/") + name)))
                      .body;
    });
  }
  for (auto& t : browsers) t.join();
  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::string(200000, static_cast<char>('a' + i / 2)), bodies[i]);
  }
  // One store of each URL ran to its end; the copy is whole.
  for (char name = 'a'; name < 'a' + 6; ++name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::string(200000, name),
              ReadFileText(proxy.DataFile(HostLevel(origin) + "/p/" + name)));
  }
}

}  // namespace
}  // namespace korvane::ktest

namespace korvane::ktest {
namespace {

// Two servers on one host are two sites: each keeps its own copy, and a URL
// of a port nobody stored for finds no copy at all.
TEST(FetchAndCache, EachPortOfAHostHasItsOwnCopies) {
  ProxyHarness proxy;
  OriginServer first([](const OriginRequest&, int) { return OriginReply::Ok("first"); });
  OriginServer second([](const OriginRequest&, int) { return OriginReply::Ok("second"); });
  EXPECT_EQ("first", LoopbackClient::Exchange(proxy.port(), Get(first.Url("/same.txt"))).body);
  EXPECT_EQ("second", LoopbackClient::Exchange(proxy.port(), Get(second.Url("/same.txt"))).body);
  EXPECT_EQ("first", ReadFileText(proxy.DataFile(HostLevel(first) + "/same.txt")));
  EXPECT_EQ("second", ReadFileText(proxy.DataFile(HostLevel(second) + "/same.txt")));

  EXPECT_EQ("first", LoopbackClient::Exchange(proxy.port(), Get(first.Url("/same.txt"))).body);
  EXPECT_EQ("second", LoopbackClient::Exchange(proxy.port(), Get(second.Url("/same.txt"))).body);
  EXPECT_EQ(1, first.ConnectionCount());
  EXPECT_EQ(1, second.ConnectionCount());
  // The log lines keep the URL as the browser wrote it.
  EXPECT_EQ("GET," + second.Url("/same.txt") + ",-,R", proxy.LogFileTexts().back());

  // Port 9 has no copy: the request goes to the network (whatever is there).
  proxy.view().Clear();
  LoopbackClient::Exchange(proxy.port(), Get("http://127.0.0.1:9/same.txt"));
  EXPECT_TRUE(proxy.view().Text().find("-- Cache file is not found\r\n") != std::string::npos);
}

// An answer that varies on every request field is relayed, never stored.
TEST(FetchAndCache, VaryStarIsRelayedButNotStored) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest&, int) {
    return OriginReply::Ok("varies", true, "Vary: *\r\n");
  });
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ("varies", LoopbackClient::Exchange(proxy.port(), Get(origin.Url("/v.txt"))).body);
  }
  EXPECT_EQ(2, origin.ConnectionCount());
  EXPECT_FALSE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + "/v.txt")));
  EXPECT_FALSE(std::filesystem::exists(proxy.HeaderFile(HostLevel(origin) + "/v.txt")));
}

}  // namespace
}  // namespace korvane::ktest
