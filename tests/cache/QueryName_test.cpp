// The names of copies kept for URLs with a query (QueryCopies).
#include <string>

#include <gtest/gtest.h>

#include "CacheTestTree.h"
#include "cache/CacheCare.h"
#include "cache/CacheEntry.h"
#include "config/ProxySettings.h"

using namespace korvane;

namespace {

TEST(QueryName, EveryQueryHasANameOfItsOwnThatTheTreeCanHold) {
  const struct {
    const char* url;
    std::string want;  // the data file path relative to the cache directory; "" unresolved
    bool queryName;
  } kCases[] = {
      {"http://h.test/thumb?id=7&size=64", "h.test/thumb?id=7&size=64", true},
      {"http://h.test/thumb?id=8", "h.test/thumb?id=8", true},
      {"http://h.test/dir/?q=1", "h.test/dir/$$Default$$.dat?q=1", true},
      {"http://h.test/a?x/y%2Fz", "h.test/a?x%2Fy%252Fz", true},  // '/' and '%' escaped, one way
      {"http://h.test/a?x%2Fz", "h.test/a?x%252Fz", true},
      {"http://h.test/a?b.Hhd", "h.test/a?b%2EHhd", true},       // never a sibling's header name
      {"http://h.test/a?", "h.test/a?", true},                    // an empty query is a query
      {"http://h.test/p.gif?v=2", "h.test/p.gif", false},         // ForceCacheExt keeps its meaning
      {"http://h.test/a%3Fb?c", "", false},                       // an encoded '?': no name at all
      {"http://h.test/plain", "h.test/plain", false},
  };
  CacheTestTree tree;
  ProxySettings settings;
  settings.SetQueryCopies(1);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    CacheEntry entry(settings);
    EXPECT_EQ(!c.want.empty(), entry.ResolveUrl(tree.Path(), c.url, ""));
    EXPECT_EQ(c.want, entry.relDataPath);
    EXPECT_EQ(c.queryName, entry.hasQueryName);
    // The listing and the search page show the URL the copy was kept for.
    if (c.queryName) EXPECT_EQ(c.url, CacheCare::UrlOfKey(entry.relDataPath));
  }
  // Off: the names are what they always were.
  settings.SetQueryCopies(0);
  CacheEntry off(settings);
  ASSERT_TRUE(off.ResolveUrl(tree.Path(), "http://h.test/thumb?id=7", ""));
  EXPECT_EQ("h.test/thumb", off.relDataPath);
  EXPECT_FALSE(off.hasQueryName);
}

TEST(QueryName, ALongQueryIsHashedAndNoNameExceeds255Bytes) {
  CacheTestTree tree;
  ProxySettings settings;
  settings.SetQueryCopies(1);
  const std::string a = "http://h.test/list?" + std::string(300, 'a');
  const std::string b = "http://h.test/list?" + std::string(299, 'a') + "b";
  CacheEntry first(settings);
  CacheEntry second(settings);
  ASSERT_TRUE(first.ResolveUrl(tree.Path(), a, ""));
  ASSERT_TRUE(second.ResolveUrl(tree.Path(), b, ""));
  EXPECT_TRUE(first.hasQueryName);
  EXPECT_NE(first.relDataPath, second.relDataPath);
  const std::string name = first.relHeaderPath.substr(first.relHeaderPath.rfind('/') + 1);
  EXPECT_EQ(std::string("list?#").size() + 64 + 4, name.size());
  EXPECT_LE(name.size() + 2, 255u);
  // The edge of the room: 1 + 1 + 238 bytes fit, one more takes the hash;
  // a name too long even for the hash has no query copy.
  EXPECT_EQ("?" + std::string(238, 'q'),
            *CacheEntry::QueryNameSuffix("http://h/x?" + std::string(238, 'q'), 1));
  EXPECT_TRUE(CacheEntry::QueryNameSuffix("http://h/x?" + std::string(239, 'q'), 1)->starts_with("?#"));
  EXPECT_FALSE(CacheEntry::QueryNameSuffix("http://h/x?" + std::string(239, 'q'), 200).has_value());
}

}  // namespace
