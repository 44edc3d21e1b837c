// The deny list on its own: the set rule of its records and the first-prefix
// decision with the extension filters.
#include <gtest/gtest.h>

#include <string>

#include "config/DenyList.h"

using namespace korvane;

namespace {

TEST(DenyListTest, FirstMatchingPrefixDecides) {
  DenyList list;
  list.Set(99, "HTTP://ADS.EXAMPLE/", "", 1);            // everything, whatever passListed says
  list.Set(99, "http://pages.example/", "html;htm", 1);  // only pages pass
  list.Set(99, "http://img.example/", "gif", 0);         // only gifs are refused
  list.Set(99, "http://img.example/", "", 0);            // a later duplicate never decides
  const struct {
    std::string_view url, ext;
    bool want;
  } kCases[] = {
      {"http://ads.example/banner.gif", "gif", true},
      {"http://ads.example.org/", "", false},
      {"http://pages.example/a.HTML", "HTML", false},
      {"http://pages.example/a.gif", "gif", true},
      {"http://pages.example/", "", true},
      {"http://img.example/a.gif", "gif", true},
      {"http://img.example/a.png", "png", false},
      {"http://img.example", "", false},  // shorter than the prefix
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.url));
    EXPECT_EQ(c.want, list.IsDenied(c.url, c.ext));
  }
}

TEST(DenyListTest, EveryKindOfChangeReachesTheNextMatch) {
  DenyList list;
  EXPECT_FALSE(list.IsDenied("http://a.example/x", "x"));
  list.Append(DenyEntry("http://a.example/", "", 0));
  EXPECT_TRUE(list.IsDenied("http://a.example/x", "x"));
  list.Set(0, "http://b.example/", "", 0);
  EXPECT_FALSE(list.IsDenied("http://a.example/x", "x"));
  EXPECT_TRUE(list.IsDenied("http://b.example/x", "x"));
  list.Clear();
  EXPECT_FALSE(list.IsDenied("http://b.example/x", "x"));
  list.Set(0, "http://", "", 0);  // shorter than eight bytes
  EXPECT_TRUE(list.IsDenied("http://b.example/x", "x"));
  EXPECT_TRUE(list.Set(0, std::nullopt, "", 0));
  EXPECT_FALSE(list.IsDenied("http://b.example/x", "x"));
}

TEST(DenyListTest, RecordsFollowTheSetRule) {
  DenyList list;
  EXPECT_TRUE(list.Set(4, "http://a/", "gif", 1));  // appended at 0
  EXPECT_TRUE(list.Set(4, "http://a/", "", 0));     // the same url twice is allowed
  EXPECT_EQ(2, list.Count());
  DenyEntry entry("untouched", "", 0);
  EXPECT_FALSE(list.Get(2, entry));
  EXPECT_FALSE(list.Get(-1, entry));
  EXPECT_EQ("untouched", entry.url);
  ASSERT_TRUE(list.Get(0, entry));
  EXPECT_EQ("gif", entry.extensions);
  EXPECT_EQ(1, entry.passListed);
  EXPECT_FALSE(list.Set(-1, "http://b/", "", 0));
  EXPECT_FALSE(list.Set(2, std::nullopt, "", 0));
  EXPECT_TRUE(list.Set(0, std::nullopt, "", 0));
  ASSERT_EQ(1u, list.Records().size());
  EXPECT_EQ("", list.Records()[0].extensions);
}

}  // namespace
