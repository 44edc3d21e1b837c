// The search page over stored pages, end to end: pages fetched through the
// proxy are found by a word and by any three characters, in UTF-8 and in
// Shift_JIS, offline too; a removed copy is no longer found; and with the
// setting off nothing of it exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cache/SearchIndex.h"
#include "e2e/OwnPage.h"
#include "e2e/ProxyHarness.h"
#include "proxy/SelfRequestHandler.h"
#include "support/LoopbackClient.h"
#include "support/OriginServer.h"

namespace korvane::ktest {
namespace {

ReceivedResponse Search(const ProxyHarness& proxy, std::string_view words) {
  return OwnPage(proxy, "/search?q=" + FormEncoded(words));
}

// The page of each path.
OriginServer::Script Pages() {
  return [](const OriginRequest& request, int) {
    if (request.target == "/en.html") {
      return OriginReply::Ok(
          "<html><head><title>Weather &amp; more</title><style>.quick{}</style></head>"
          "<body><p>The quick brown fox <b>jumps</b> over the lazy dog.</p></body></html>",
          true, "Content-Type: text/html; charset=utf-8\r\n");
    }
    if (request.target == "/ja.html") {  // 東京の天気は晴れです in Shift_JIS
      return OriginReply::Ok(
          "<html><head><meta charset=\"Shift_JIS\"><title>\x93\x56\x8B\x43</title></head><body>"
          "\x93\x8C\x8B\x9E\x82\xCC\x93\x56\x8B\x43\x82\xCD\x90\xB0\x82\xEA\x82\xC5\x82\xB7"
          "</body></html>",
          true, "Content-Type: text/html\r\n");
    }
    if (request.target == "/apart.html") {  // qui, uic and ick of "quick", never side by side
      return OriginReply::Ok("<p>a quiet juice stick</p>", true,
                             "Content-Type: text/html; charset=utf-8\r\n");
    }
    return OriginReply::Ok("<script>x</script>", true, "Content-Type: image/png\r\n");
  };
}

ProxyHarness::Options WithSearch(bool on) {
  ProxyHarness::Options options;
  options.cacheLines = on ? "SearchIndex=1\n" : "";
  return options;
}

TEST(SearchPage, PagesAreFoundByWordsAndThreeCharactersOfflineToo) {
  ProxyHarness proxy(WithSearch(true));
  OriginServer origin(Pages());
  for (const char* path : {"/en.html", "/ja.html", "/logo.png", "/apart.html"}) {
    ASSERT_EQ("200", LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url(path))).status);
  }
  ASSERT_TRUE(proxy.care().WaitIdle(std::chrono::seconds(20)));
  EXPECT_TRUE(Contains(OwnPage(proxy, "/").body, "action=\"/search\""));
  proxy.settings().SetOfflineMode(1);

  const ReceivedResponse en = Search(proxy, "quick");
  ASSERT_EQ("200", en.status);
  EXPECT_TRUE(Contains(en.body, "<a href=\"" + origin.Url("/en.html") + "\">Weather &amp; more</a>"))
      << en.body;
  EXPECT_TRUE(Contains(en.body, "The <mark>quick</mark> brown fox jumps")) << en.body;
  EXPECT_FALSE(Contains(en.body, origin.Url("/ja.html")));
  EXPECT_FALSE(Contains(en.body, origin.Url("/logo.png")));  // no page
  EXPECT_FALSE(Contains(en.body, origin.Url("/apart.html")));  // its trigrams are apart
  EXPECT_TRUE(Contains(Search(proxy, "juice").body, "a quiet <mark>juice</mark> stick"));
  const struct {
    const char* words;
    const char* path;
  } kFound[] = {
      {"ick bro", "/en.html"},
      {"LAZY dog", "/en.html"},
      {"東京の天気", "/ja.html"},
      {"は晴れ", "/ja.html"},
  };
  for (const auto& c : kFound) {
    SCOPED_TRACE(c.words);
    EXPECT_TRUE(Contains(Search(proxy, c.words).body, origin.Url(c.path)));
  }
  EXPECT_TRUE(Contains(Search(proxy, "ox").body, "three characters or more"));
  // Two Japanese characters are looked up too, at the end of the title as well.
  const std::string two = Search(proxy, "天気").body;
  EXPECT_TRUE(Contains(two, origin.Url("/ja.html"))) << two;
  EXPECT_TRUE(Contains(two, "東京の<mark>天気</mark>は晴れです")) << two;
  // Words found in no page, and a style's text is not the page's.
  for (const char* words : {"quick zebra", "dog.quick", "style"}) {
    SCOPED_TRACE(words);
    EXPECT_TRUE(Contains(Search(proxy, words).body, "Nothing found.")) << words;
  }
  // Markup in the query is shown as text.
  const ReceivedResponse hostile = Search(proxy, "<script>alert(1)</script>");
  EXPECT_FALSE(Contains(hostile.body, "<script>alert"));
  EXPECT_TRUE(Contains(hostile.body, "&lt;script&gt;alert(1)&lt;/script&gt;"));
}

TEST(SearchPage, ARemovedCopyIsNoLongerFound) {
  ProxyHarness proxy(WithSearch(true));
  OriginServer origin(Pages());
  ASSERT_EQ("200",
            LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/en.html"))).status);
  ASSERT_TRUE(proxy.care().WaitIdle(std::chrono::seconds(20)));
  ASSERT_TRUE(Contains(Search(proxy, "brown fox").body, origin.Url("/en.html")));
  const std::string token = RunToken();
  ASSERT_EQ("303", OwnPage(proxy, "/cache/remove", "POST",
                           "url=" + FormEncoded(origin.Url("/en.html")) + "&token=" + token)
                       .status);
  ASSERT_TRUE(proxy.care().WaitIdle(std::chrono::seconds(20)));
  EXPECT_EQ(0u, proxy.care().search().RowCount());
  EXPECT_TRUE(Contains(Search(proxy, "brown fox").body, "Nothing found."));
}

TEST(SearchPage, SwitchedOffThereIsNoPageAndNoDatabase) {
  ProxyHarness proxy(WithSearch(false));
  OriginServer origin(Pages());
  ASSERT_EQ("200",
            LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/en.html"))).status);
  ASSERT_TRUE(proxy.care().WaitIdle(std::chrono::seconds(20)));
  EXPECT_EQ("404", Search(proxy, "quick").status);
  EXPECT_FALSE(std::filesystem::exists(proxy.cacheDir() / SearchIndex::kFileName));
  EXPECT_FALSE(Contains(OwnPage(proxy, "/").body, "/search"));
}

}  // namespace
}  // namespace korvane::ktest
