// The fetch queue end to end: a page asked for offline is queued and the
// offline page says so; going online fetches it and its requisites through
// the proxy, and the page then reads whole offline; the queue page changes
// the queue only with the run's token; and with the setting off nothing of it
// exists and the offline page is the one it always was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "cache/FetchQueue.h"
#include "e2e/OwnPage.h"
#include "e2e/ProxyHarness.h"
#include "proxy/SelfRequestHandler.h"
#include "support/LoopbackClient.h"
#include "support/FormInParagraph.h"
#include "support/OriginServer.h"

namespace korvane::ktest {
namespace {

// Most tests start offline, let a refused page load put its URL into the queue, then go online and
// see what the origin was asked for. Going online is tried through the setting, a reloaded profile
// and the form of the status page. The fetcher works in the background, so a test first waits for
// the log line that ends a fetch and, where it goes on to count requests or read the queue file,
// for the fetcher to be idle. The queue itself is watched through its object, its file and the
// proxy's own pages. This is the longest such wait.
constexpr auto kWait = std::chrono::seconds(20);

// The page names three things to fetch, /s.css, /img/a.png and /img/a2.png, and several traps:
// /s.css a second time as a script, a "next" link, an ordinary link and an image under https.
OriginServer::Script Site() {
  return [](const OriginRequest& request, int) {
    if (request.target == "/page.html") {
      return OriginReply::Ok(
          "<html><head><link rel=\"stylesheet\" href=\"/s.css\"><link rel=\"next\" href=\"/n.html\">"
          "</head><body><img src=\"img/a.png\" srcset=\"img/a2.png 2x\"><a href=\"other.html\">x</a>"
          "<img src=\"https://127.0.0.1/secure.png\"><script src=\"s.css\"></script></body></html>",
          true, "Content-Type: text/html\r\n");
    }
    // Every other path succeeds too, so a wrongly followed link shows up as an extra target and
    // not as a failed fetch.
    return OriginReply::Ok("bytes of " + request.target, true, "Content-Type: text/plain\r\n");
  };
}

// Sorted because the order in which requisites are fetched is not part of the test. Duplicates are
// kept, so a path fetched twice makes the comparison fail.
std::vector<std::string> Targets(const OriginServer& origin) {
  std::vector<std::string> targets;
  for (const OriginRequest& r : origin.Requests()) targets.push_back(r.target);
  std::sort(targets.begin(), targets.end());
  return targets;
}

// What a browser sends when it loads a page to show.
constexpr std::string_view kPageLoad =
    "Sec-Fetch-Dest: document\r\nAccept: text/html,application/xhtml+xml,*/*;q=0.8\r\n";

// Off means that the line is left out, not set to 0, so these tests also hold the queue to being
// off by default.
ProxyHarness::Options WithQueue(bool on) {
  ProxyHarness::Options options;
  options.cacheLines = on ? "FetchQueue=1\n" : "";
  return options;
}

// A file that cannot be opened reads as empty, so an empty result does not tell a missing file
// from an empty one.
std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Follows one page through the whole cycle: refused and queued, fetched with its requisites, then
// read with the network switched off again.
TEST(FetchQueue, QueuedOfflineFetchedWithItsRequisitesWhenOnlineThenReadOffline) {
  ProxyHarness proxy(WithQueue(true));
  OriginServer origin(Site());
  const std::string page = origin.Url("/page.html");
  proxy.settings().SetOfflineMode(1);
  // The second round shows that a URL already in the queue gets the same promise on the page but
  // no second entry.
  for (int i = 0; i < 2; ++i) {
    const ReceivedResponse refused =
        LoopbackClient::Exchange(proxy.port(), GetRequest(page, kPageLoad));
    EXPECT_EQ("503", refused.status);
    EXPECT_TRUE(Contains(refused.body, "will be fetched when Korvane goes online")) << refused.body;
    EXPECT_TRUE(Contains(refused.body, "http://korvane/queue"));
  }
  EXPECT_TRUE(proxy.view().WaitFor("-- Queued for fetching when online [" + page + "]"));
  const std::filesystem::path file = proxy.dir() / "korvane.queue";
  EXPECT_EQ(page + "\n", FileText(file));  // once, though asked twice
  struct stat info {};
  ASSERT_EQ(0, ::stat(file.c_str(), &info));
  // The list tells which pages the user wanted to read, so only the owner may read the file.
  EXPECT_EQ(0600u, info.st_mode & 0777);
  EXPECT_TRUE(Contains(OwnPage(proxy, "/metrics").body, "korvane_fetch_queue_length 1\n"));
  // Checked before going online: nothing may have reached the origin while the proxy was offline.
  EXPECT_TRUE(origin.Requests().empty());

  proxy.settings().SetOfflineMode(0);
  // Three, because /s.css counts once though the page names it twice, and the two links and the
  // https image do not count.
  ASSERT_TRUE(proxy.view().WaitFor("-- Fetched from queue [" + page + "], 3 requisites"))
      << proxy.view().Text();
  ASSERT_TRUE(proxy.fetcher().WaitIdle(kWait));
  // Depth one, the page's scheme only, no link to another page.
  EXPECT_EQ((std::vector<std::string>{"/img/a.png", "/img/a2.png", "/page.html", "/s.css"}),
            Targets(origin));
  // The URL leaves the queue once it has been fetched.
  EXPECT_EQ("", FileText(file));

  // Offline again, so a 200 for these paths can come only from the copies the fetcher had stored.
  proxy.settings().SetOfflineMode(1);
  for (const char* path : {"/page.html", "/img/a.png", "/s.css"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ("200", LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url(path))).status);
  }
  // Still the four requests of the fetch: reading the page offline added none.
  EXPECT_EQ(4u, origin.Requests().size());
}

TEST(FetchQueue, AnHttpsUrlWithoutInterceptionStaysQueued) {
  ProxyHarness proxy(WithQueue(true));
  proxy.settings().SetOfflineMode(1);
  const std::string url = "https://127.0.0.1:1/later.html";  // never contacted
  // Put into the queue directly, since a browser would ask a proxy for an https page through a
  // tunnel and not by its full URL.
  ASSERT_EQ(FetchQueue::AddResult::kAdded, proxy.care().fetchQueue().Add(url));
  proxy.settings().SetOfflineMode(0);
  // A tunnel's bytes are never stored: the URL waits for interception.
  ASSERT_TRUE(proxy.view().WaitFor("-- Cannot fetch from queue [" + url + "] (0), kept", kWait))
      << proxy.view().Text();
  EXPECT_EQ(url + "\n", FileText(proxy.dir() / "korvane.queue"));
}

TEST(FetchQueue, AReloadOfTheProfileThatGoesOnlineFetchesTheQueue) {
  ProxyHarness proxy(WithQueue(true));
  OriginServer origin(Site());
  proxy.settings().SetOfflineMode(1);
  const std::string url = origin.Url("/later.txt");
  ASSERT_EQ("503", LoopbackClient::Exchange(proxy.port(), GetRequest(url, kPageLoad)).status);
  // Writes the running settings out, so that the profile has an OfflineMode=1 line to be changed
  // below.
  ASSERT_TRUE(proxy.settings().Save());
  const std::filesystem::path profile = proxy.dir() / "korvane.ini";
  std::string text = FileText(profile);
  const std::size_t at = text.find("OfflineMode=1");
  ASSERT_NE(std::string::npos, at);
  // 13 is the length of "OfflineMode=1". Only that text is replaced, so offline mode is the one
  // setting that differs on reload.
  text.replace(at, 13, "OfflineMode=0");
  // The stream is a temporary that closes at the end of this statement, so the whole text is in
  // the file before the reload reads it.
  std::ofstream(profile) << text;
  proxy.service().Reload();  // what SIGHUP does
  EXPECT_TRUE(proxy.view().WaitFor("-- Fetched from queue [" + url + "], 0 requisites"));
  EXPECT_EQ((std::vector<std::string>{"/later.txt"}), Targets(origin));
}

// The origin is reachable but answers 503, which must count as a failed fetch: the URL is neither
// dropped nor tried again within the same pass.
TEST(FetchQueue, AUrlTheOriginStillFailsIsTriedOncePerPassAndKept) {
  ProxyHarness proxy(WithQueue(true));
  OriginServer origin([](const OriginRequest&, int) {
    return OriginReply::Make("503 Service Unavailable", "Content-Length: 4\r\n", "down");
  });
  const std::string page = origin.Url("/down.html");
  proxy.settings().SetOfflineMode(1);
  EXPECT_EQ("503", LoopbackClient::Exchange(proxy.port(), GetRequest(page, kPageLoad)).status);
  ASSERT_TRUE(proxy.view().WaitFor("-- Queued for fetching when online [" + page + "]"));

  // Going online is one pass, "fetch now" another: each asks the origin once,
  // and the URL stays queued for the next time.
  // (The fetcher may not have begun its pass when the switch returns, so the
  // end of each pass is waited for by its line, not by the fetcher's idleness.)
  const std::string kept = "-- Cannot fetch from queue [" + page + "]";
  proxy.settings().SetOfflineMode(0);
  ASSERT_TRUE(proxy.view().WaitForCount(kept, 1, kWait)) << proxy.view().Text().size() << " bytes of log";
  ASSERT_TRUE(proxy.fetcher().WaitIdle(kWait));
  EXPECT_EQ(1u, origin.Requests().size());
  // Starts the second pass without a change of mode. The 303 only says that the form was accepted;
  // the fetch itself is awaited below.
  EXPECT_EQ("303", OwnPage(proxy, "/queue/fetch", "POST", "token=" + RunToken()).status);
  // The log view still holds the line of the first pass, so the second pass has ended when the
  // count reaches 2.
  ASSERT_TRUE(proxy.view().WaitForCount(kept, 2, kWait));
  ASSERT_TRUE(proxy.fetcher().WaitIdle(kWait));
  EXPECT_EQ(2u, origin.Requests().size());
  EXPECT_EQ((std::vector<std::string>{page}), proxy.care().fetchQueue().Urls());
  // Online, the queue page's "fetch now" stands beside the count.
  const std::string listing = OwnPage(proxy, "/queue").body;
  EXPECT_TRUE(Contains(listing, "action=\"/queue/fetch\"")) << listing;
  // A form cannot stand inside a paragraph in HTML: the browser would close the paragraph early
  // and tear the count and its button apart.
  EXPECT_FALSE(FormInsideParagraph(listing)) << listing;
}

// The status page's form must have the same effect on the queue as changing the setting directly.
TEST(FetchQueue, TheStatusPagesSwitchGoingOnlineFetchesTheQueue) {
  ProxyHarness proxy(WithQueue(true));
  OriginServer origin(Site());
  proxy.settings().SetOfflineMode(1);
  const std::string url = origin.Url("/switch.txt");
  ASSERT_EQ("503", LoopbackClient::Exchange(proxy.port(), GetRequest(url, kPageLoad)).status);
  EXPECT_EQ("303", OwnPage(proxy, "/offline", "POST", "offline=0&token=" + RunToken()).status);
  EXPECT_TRUE(proxy.view().WaitFor("-- Fetched from queue [" + url + "], 0 requisites"));
  EXPECT_EQ((std::vector<std::string>{"/switch.txt"}), Targets(origin));
}

TEST(FetchQueue, TheQueuePageChangesTheQueueOnlyWithTheToken) {
  ProxyHarness proxy(WithQueue(true));
  proxy.settings().SetOfflineMode(1);  // nothing is fetched meanwhile
  const std::string later = "http://127.0.0.1:9/read/later.html";
  const std::string wrong(32, '0');
  const struct {
    const char* name;
    std::string path;
    std::string form;
  } kRefused[] = {
      {"add without token", "/queue/add", "url=" + FormEncoded(later)},
      {"add with a wrong token", "/queue/add", "url=" + FormEncoded(later) + "&token=" + wrong},
      {"fetch without token", "/queue/fetch", "x=1"},
  };
  // A refusal must also leave no trace, which the count of zero after the loop confirms.
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ("403", OwnPage(proxy, c.path, "POST", c.form).status);
  }
  EXPECT_EQ(0u, proxy.care().fetchQueue().Count());
  const std::string token = RunToken();
  EXPECT_EQ("303",
            OwnPage(proxy, "/queue/add", "POST", "url=" + FormEncoded(later) + "&token=" + token).status);
  // The value decodes to "javascript:x". The token is right, so the answer is the same 303 as for
  // a good URL, and only the list below shows that it was not taken.
  EXPECT_EQ("303",
            OwnPage(proxy, "/queue/add", "POST", "url=javascript%3Ax&token=" + token).status);
  EXPECT_EQ((std::vector<std::string>{later}), proxy.care().fetchQueue().Urls());
  const ReceivedResponse listing = OwnPage(proxy, "/queue");
  EXPECT_EQ("200", listing.status);
  EXPECT_TRUE(Contains(listing.body, later));
  EXPECT_TRUE(Contains(OwnPage(proxy, "/").body, "href=\"/queue\""));

  // Knowing a queued URL is not enough to remove it: without the token the entry stays, and the
  // same form with the token then takes it out.
  EXPECT_EQ("403", OwnPage(proxy, "/queue/remove", "POST", "url=" + FormEncoded(later)).status);
  EXPECT_EQ(1u, proxy.care().fetchQueue().Count());
  EXPECT_EQ("303", OwnPage(proxy, "/queue/remove", "POST",
                           "url=" + FormEncoded(later) + "&token=" + token)
                       .status);
  EXPECT_EQ(0u, proxy.care().fetchQueue().Count());
}

TEST(FetchQueue, SwitchedOffTheOfflinePageIsAsAlwaysAndNothingIsQueued) {
  // One origin serves both proxies, so its port and with it the URL printed on the offline page
  // stay the same. Otherwise the two pages could not be compared as whole texts.
  OriginServer origin(Site());
  const std::string page = origin.Url("/page.html");
  std::string withoutQueue;
  {
    ProxyHarness proxy(WithQueue(false));
    proxy.settings().SetOfflineMode(1);
    const ReceivedResponse refused =
        LoopbackClient::Exchange(proxy.port(), GetRequest(page, kPageLoad));
    EXPECT_EQ("503", refused.status);
    // Kept beyond the life of this proxy as the reference for both comparisons below.
    withoutQueue = refused.body;
    EXPECT_FALSE(std::filesystem::exists(proxy.dir() / "korvane.queue"));
    EXPECT_EQ("404", OwnPage(proxy, "/queue").status);
    EXPECT_FALSE(Contains(OwnPage(proxy, "/metrics").body, "fetch_queue"));
    EXPECT_FALSE(Contains(proxy.view().Text(), "Queued for fetching"));
  }
  // With the queue on, the sentence is the only difference.
  ProxyHarness proxy(WithQueue(true));
  proxy.settings().SetOfflineMode(1);
  std::string queued = LoopbackClient::Exchange(proxy.port(), GetRequest(page, kPageLoad)).body;
  const std::string sentence =
      "<BR>This page will be fetched when Korvane goes online "
      "(<A HREF=\"http://korvane/queue\">fetch queue</A>).";
  // The position is checked before the cut, because erasing from npos would throw and hide the
  // page that lacks the sentence.
  const std::size_t at = queued.find(sentence);
  ASSERT_NE(std::string::npos, at) << queued;
  queued.erase(at, sentence.size());
  EXPECT_EQ(withoutQueue, queued);
  // The same URL asked for as an image gets the page as with the queue off.
  const std::string image =
      LoopbackClient::Exchange(proxy.port(), GetRequest(page, "Sec-Fetch-Dest: image\r\n")).body;
  // The proxy is the one with the queue on, so here it is the kind of request alone that keeps the
  // sentence away.
  EXPECT_EQ(withoutQueue, image);
}

// What the browser says it is loading decides, not the ending of the path. Images, scripts and
// background requests are refused without being queued, and so is a request with neither field.
// Without Sec-Fetch-Dest, an Accept field that names text/html is enough, as the last row shows.
TEST(FetchQueue, OnlyPageLoadsAreQueued) {
  ProxyHarness proxy(WithQueue(true));
  proxy.settings().SetOfflineMode(1);
  const struct {
    const char* path;
    const char* fields;
    bool queued;
  } kCases[] = {
      {"/favicon.ico", "Sec-Fetch-Dest: image\r\nAccept: image/avif,image/webp,*/*\r\n", false},
      {"/api/poll", "Sec-Fetch-Dest: empty\r\nAccept: */*\r\n", false},
      {"/app.js", "Sec-Fetch-Dest: script\r\nAccept: */*\r\n", false},
      {"/bare.css", "", false},
      {"/page.html", "Sec-Fetch-Dest: document\r\nAccept: text/html\r\n", true},
      {"/old-browser.html", "Accept: text/html, */*\r\n", true},
  };
  std::vector<std::string> expected;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const std::string url = "http://127.0.0.1:9" + std::string(c.path);
    const ReceivedResponse refused =
        LoopbackClient::Exchange(proxy.port(), GetRequest(url, c.fields));
    EXPECT_EQ("503", refused.status);
    // Compared both ways: the page must promise a fetch for a queued URL and must not promise one
    // for the others.
    EXPECT_EQ(c.queued, Contains(refused.body, "will be fetched when Korvane goes online"));
    if (c.queued) expected.push_back(url);
  }
  // Compares the order as well: the queue lists its URLs in the order they were asked for, here
  // /page.html and then /old-browser.html.
  EXPECT_EQ(expected, proxy.care().fetchQueue().Urls());
}

}  // namespace
}  // namespace korvane::ktest
