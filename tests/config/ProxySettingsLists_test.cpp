// The five lists of the settings store, their set rule, and the matching
// rules that run against them for every request.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ConfigTempDir.h"
#include "config/ProxySettings.h"

using namespace korvane;

namespace {

std::vector<std::string> ClientList(const ProxySettings& s) {
  std::vector<std::string> list;
  std::string text;
  for (int i = 0; s.GetClientAddr(i, text); ++i) list.push_back(text);
  return list;
}

using Strings = std::vector<std::string>;

TEST(SettingsListTest, TextListSetRule) {
  ProxySettings s;
  ASSERT_TRUE(s.SetClientAddr(0, "10.0.0.1"));
  ASSERT_TRUE(s.SetClientAddr(1, "10.0.0.2"));

  // Beyond the end: appended at the end, not at the index asked for.
  EXPECT_TRUE(s.SetClientAddr(5, "10.0.0.3"));
  EXPECT_EQ((Strings{"10.0.0.1", "10.0.0.2", "10.0.0.3"}), ClientList(s));
  // An append of a text already present is refused.
  EXPECT_FALSE(s.SetClientAddr(3, "10.0.0.2"));
  EXPECT_EQ(3, s.ClientAddrCount());
  // A replacement makes no duplicate test.
  EXPECT_TRUE(s.SetClientAddr(0, "10.0.0.2"));
  EXPECT_EQ((Strings{"10.0.0.2", "10.0.0.2", "10.0.0.3"}), ClientList(s));
  // Negative indices read, replace and remove nothing.
  std::string text = "untouched";
  EXPECT_FALSE(s.GetClientAddr(-1, text));
  EXPECT_EQ("untouched", text);
  EXPECT_FALSE(s.SetClientAddr(-1, "10.0.0.9"));
  EXPECT_FALSE(s.SetClientAddr(-1, std::nullopt));
  EXPECT_EQ(3, s.ClientAddrCount());
  // Removal closes the gap; removal past the end fails.
  EXPECT_FALSE(s.SetClientAddr(3, std::nullopt));
  EXPECT_TRUE(s.SetClientAddr(1, nullptr));
  EXPECT_EQ((Strings{"10.0.0.2", "10.0.0.3"}), ClientList(s));

  // The read-only directories follow the same rule.
  EXPECT_TRUE(s.SetReadCacheDir(7, "/ro/a"));
  EXPECT_TRUE(s.SetReadCacheDir(7, "/ro/b"));
  EXPECT_FALSE(s.SetReadCacheDir(2, "/ro/a"));
  EXPECT_TRUE(s.SetReadCacheDir(2, "/RO/A"));  // exact comparison: a different text
  EXPECT_EQ((Strings{"/ro/a", "/ro/b", "/RO/A"}), s.ReadCacheDirs());
  EXPECT_TRUE(s.SetReadCacheDir(0, std::nullopt));
  EXPECT_EQ(2, s.ReadCacheDirCount());
  EXPECT_TRUE(s.GetReadCacheDir(0, text));
  EXPECT_EQ("/ro/b", text);
}

TEST(SettingsListTest, PagesCanMakeAStoredListEqualToTheirOwn) {
  ProxySettings s;
  for (const char* a : {"1.1.1.1", "2.2.2.2", "3.3.3.3", "4.4.4.4"}) s.SetClientAddr(99, a);
  const Strings page = {"9.9.9.9", "2.2.2.2"};
  for (int i = 0; i < static_cast<int>(page.size()); ++i) s.SetClientAddr(i, page[i]);
  int removed = 0;
  while (s.SetClientAddr(static_cast<int>(page.size()), std::nullopt)) ++removed;
  EXPECT_EQ(2, removed);
  EXPECT_EQ(page, ClientList(s));
}

TEST(SettingsListTest, DenyListAppendsDuplicatesAndReplacesWholeRecords) {
  ProxySettings s;
  EXPECT_TRUE(s.SetDenyEntry(0, "http://a.example/", "", 0));
  EXPECT_TRUE(s.SetDenyEntry(10, "http://a.example/", "gif", 1));
  EXPECT_EQ(2, s.DenyEntryCount());

  EXPECT_TRUE(s.SetDenyEntry(1, "http://b.example/", "png", 0));
  std::string url, ext;
  int pass = -1;
  ASSERT_TRUE(s.GetDenyEntry(1, url, ext, pass));
  EXPECT_EQ("http://b.example/", url);
  EXPECT_EQ("png", ext);
  EXPECT_EQ(0, pass);
  EXPECT_FALSE(s.GetDenyEntry(2, url, ext, pass));
  EXPECT_FALSE(s.SetDenyEntry(2, std::nullopt, "", 0));
  EXPECT_TRUE(s.SetDenyEntry(0, std::nullopt, "", 0));
  ASSERT_TRUE(s.GetDenyEntry(0, url, ext, pass));
  EXPECT_EQ("http://b.example/", url);
}

TEST(SettingsListTest, FilterListsRefuseDuplicateNamesOnAppendOnly) {
  ProxySettings s;
  EXPECT_TRUE(s.SetResFilter(0, "Server", "x", 0));
  EXPECT_FALSE(s.SetResFilter(1, "Server", "other", 1));  // duplicate name
  EXPECT_TRUE(s.SetResFilter(1, "server", "", 1));        // names compare exactly here
  EXPECT_TRUE(s.SetResFilter(1, "Server", "y", 1));       // replacement: no test
  EXPECT_EQ(2, s.ResFilterCount());
  HeaderFilterEntry e;
  ASSERT_TRUE(s.GetResFilter(1, e));
  EXPECT_EQ("Server", e.name);
  EXPECT_EQ("y", e.value);
  EXPECT_EQ(1, e.deleteField);

  EXPECT_TRUE(s.SetReqFilter(0, "Referer", "", 1));
  EXPECT_FALSE(s.SetReqFilter(1, "Referer", "", 1));
  EXPECT_EQ(1, s.ReqFilterCount());
  EXPECT_TRUE(s.SetReqFilter(0, std::nullopt, "", 0));
  EXPECT_EQ(0, s.ReqFilterCount());
}

TEST(SettingsListTest, ExtensionListMatch) {
  const struct {
    std::string_view ext, list;
    bool want;
  } kCases[] = {
      {"GIF", "jpg;gif;jpeg;", true},  // case ignored
      {"jpeg", "jpg", false},
      {"jpg", "jpeg", false},
      {"gif", "jpg; gif", false},  // the blank stays part of the item
      {"jpg", "jpg", true},        // a single item without separator
      {"jpeg", "jpg;gif;jpeg", true},  // the last item without a trailing ';'
      {"jpg", ";;jpg;;", true},
      {"", "jpg;;", false},  // an empty extension never matches, not even an empty item
      {"", "", false},
      {"jpg", "", false},
      {"tar.gz", "zip;tar.gz;", true},
      {"a;b", "a;b", true},  // the whole list equal to the extension
      {"ｈｔｍｌ", "ｈｔｍｌ;", true},
      {"ＨＴＭＬ", "ｈｔｍｌ;", false},  // only ASCII letters fold
      {"*", "jpg;gif", false},          // no wildcards
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.ext) + " in " + std::string(c.list));
    EXPECT_EQ(c.want, ProxySettings::ExtensionListMatch(c.ext, c.list));
  }
}

TEST(SettingsListTest, ExtensionWrappersUseTheCurrentLists) {
  ProxySettings s;
  EXPECT_TRUE(s.IsForceCacheExt("JPG"));
  EXPECT_TRUE(s.IsNoCacheExt("cgi"));
  EXPECT_FALSE(s.IsNoCacheExt("jpg"));
  s.SetNoCacheExt("php;asp");
  EXPECT_FALSE(s.IsNoCacheExt("cgi"));
  EXPECT_TRUE(s.IsNoCacheExt("asp"));
  s.SetForceCacheExt("");
  EXPECT_FALSE(s.IsForceCacheExt("jpg"));
}

TEST(SettingsListTest, IsUrlDenied) {
  ProxySettings s;
  s.SetDenyEntry(99, "HTTP://ADS.EXAMPLE/", "", 1);               // everything, whatever passListed says
  s.SetDenyEntry(99, "http://pages.example/", "html;htm", 1);     // only pages pass
  s.SetDenyEntry(99, "http://img.example/", "gif", 0);            // only gifs are refused
  s.SetDenyEntry(99, "http://short.example/", "txt", 0);          // decides before the next one
  s.SetDenyEntry(99, "http://short.example/deeper/", "", 0);
  s.SetDenyEntry(99, "http://img.example/", "", 0);               // a later duplicate never decides

  const struct {
    std::string_view url, ext;
    bool want;
  } kCases[] = {
      {"http://ads.example/banner.gif", "gif", true},
      {"http://ads.example/", "", true},
      {"http://ads.example.org/", "", false},  // prefix match only: "/" differs
      {"http://pages.example/a.html", "html", false},
      {"http://pages.example/a.HTM", "HTM", false},
      {"http://pages.example/a.gif", "gif", true},
      {"http://pages.example/dir/", "", true},  // no extension: not listed, refused
      {"http://img.example/a.gif", "gif", true},
      {"http://img.example/a.png", "png", false},
      {"HTTP://IMG.EXAMPLE/A.GIF", "GIF", true},
      {"http://short.example/deeper/a.png", "png", false},  // the shorter prefix decided
      {"http://short.example/deeper/a.txt", "txt", true},
      {"http://other.example/", "", false},
      {"http://img.example", "", false},  // shorter than the prefix
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.want, s.IsUrlDenied(c.url, c.ext));
  }
}

TEST(SettingsListTest, AnEmptyDenyPrefixMatchesEverything) {
  ProxySettings s;
  EXPECT_FALSE(s.IsUrlDenied("http://a.example/", ""));
  s.SetDenyEntry(0, "", "", 0);
  EXPECT_TRUE(s.IsUrlDenied("http://a.example/", ""));
  EXPECT_TRUE(s.IsUrlDenied("", ""));
}

// The rule itself, with ranges and IPv6, is tested in ClientList_test; here
// the store's forwarding with the own address a load found.
TEST(SettingsListTest, IsClientAllowed) {
  ConfigTempDir dir;
  const struct {
    std::string_view name, local;
    Strings list;
    std::string_view address;
    bool want;
  } kCases[] = {
      {"empty list: loopback", "192.168.0.5", {}, "127.0.0.1", true},
      {"empty list: own address", "192.168.0.5", {}, "192.168.0.5", true},
      {"empty list: another computer", "192.168.0.5", {}, "192.168.0.6", false},
      {"empty list: any loopback address", "192.168.0.5", {}, "127.0.0.3", true},
      {"empty list: IPv6 loopback", "192.168.0.5", {}, "::1", true},
      {"empty list: own address seen as mapped IPv6", "192.168.0.5", {}, "::ffff:192.168.0.5", true},
      {"empty list, own address unknown: loopback", "", {}, "127.0.0.1", true},
      {"empty list, own address unknown: empty text", "", {}, "", false},
      {"other computer listed: loopback refused", "192.168.0.5", {"192.168.0.9"}, "127.0.0.1", false},
      {"other computer listed: own address refused", "192.168.0.5", {"192.168.0.9"}, "192.168.0.5", false},
      {"other computer listed: it is admitted", "192.168.0.5", {"192.168.0.9"}, "192.168.0.9", true},
      {"loopback listed: loopback", "192.168.0.5", {"127.0.0.1"}, "127.0.0.1", true},
      {"loopback listed: own address", "192.168.0.5", {"127.0.0.1"}, "192.168.0.5", true},
      {"loopback listed: another computer", "192.168.0.5", {"127.0.0.1"}, "192.168.0.6", false},
      {"own address listed: loopback", "192.168.0.5", {"192.168.0.5"}, "127.0.0.1", true},
      {"own address listed: own address", "192.168.0.5", {"192.168.0.5"}, "192.168.0.5", true},
      {"trailing blank never matches", "192.168.0.5", {"192.168.0.9 "}, "192.168.0.9", false},
      {"leading zeros never match", "192.168.0.5", {"192.168.000.9"}, "192.168.0.9", false},
      {"unknown own address with loopback listed", "", {"127.0.0.1"}, "", false},
      {"several entries: the later one matches", "192.168.0.5", {"10.0.0.1", "10.0.0.2"}, "10.0.0.2", true},
      {"range holds the address", "192.168.0.5", {"10.0.0.0/8"}, "10.200.3.4", true},
      {"range holds the own address: loopback", "192.168.0.5", {"192.168.0.0/24"}, "127.0.0.1", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProxySettings s;
    // The own address is set only by a load; this one finds no profile.
    s.SetLocalAddressSource([l = std::string(c.local)] { return l; });
    ASSERT_TRUE(s.Load(dir / "none.ini"));
    for (const auto& a : c.list) ASSERT_TRUE(s.SetClientAddr(99, a));
    EXPECT_EQ(c.want, s.IsClientAllowed(c.address));
  }
}

TEST(SettingsListTest, FieldClassifiers) {
  const struct {
    std::string_view name;
    FieldClass request, response;
  } kCases[] = {
      {"Referer", FieldClass::FieldFilterable, FieldClass::FieldFilterable},  // the request page's switch can be stored
      {"  Referer \t", FieldClass::FieldFilterable, FieldClass::FieldFilterable},
      {"Host", FieldClass::FieldRequired, FieldClass::FieldFilterable},
      {"host", FieldClass::FieldRequired, FieldClass::FieldFilterable},
      {" CONTENT-LENGTH ", FieldClass::FieldRequired, FieldClass::FieldRequired},
      {"Transfer-Encoding", FieldClass::FieldRequired, FieldClass::FieldRequired},
      {"Content-Range", FieldClass::FieldFilterable, FieldClass::FieldRequired},
      {"Content-Type", FieldClass::FieldRequired, FieldClass::FieldFilterable},  // the response page may hold it
      {"Content-Encoding", FieldClass::FieldFilterable, FieldClass::FieldFilterable},
      {"Location", FieldClass::FieldFilterable, FieldClass::FieldRequired},
      {"Via", FieldClass::FieldRestricted, FieldClass::FieldFilterable},
      {"Authorization", FieldClass::FieldRestricted, FieldClass::FieldFilterable},
      {"cache-control", FieldClass::FieldRestricted, FieldClass::FieldRestricted},
      {"ETag", FieldClass::FieldFilterable, FieldClass::FieldRestricted},
      {"Last-Modified", FieldClass::FieldFilterable, FieldClass::FieldRestricted},
      {"Cookie", FieldClass::FieldFilterable, FieldClass::FieldFilterable},
      {"Set-Cookie", FieldClass::FieldFilterable, FieldClass::FieldFilterable},
      {"X-Anything", FieldClass::FieldFilterable, FieldClass::FieldFilterable},
      {"Hostname", FieldClass::FieldFilterable, FieldClass::FieldFilterable},  // whole names only
      {"", FieldClass::FieldFilterable, FieldClass::FieldFilterable},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.request, ProxySettings::ClassifyRequestField(c.name));
    EXPECT_EQ(c.response, ProxySettings::ClassifyResponseField(c.name));
  }
  EXPECT_EQ(FieldClass::FieldRequired, ProxySettings::ClassifyRequestField(std::nullopt));
  EXPECT_EQ(FieldClass::FieldRequired, ProxySettings::ClassifyResponseField(nullptr));
}

TEST(SettingsListTest, MatchesSeeWholeRecordsWhileTheListChanges) {
  // The GUI thread rewrites the deny record while a worker matches: the
  // worker must see either the old or the new record, never a mixture
  // (old url with new extensions would let the .gif through).
  ProxySettings s;
  s.SetDenyEntry(0, "http://a.example/", "", 0);  // refuses everything under a
  std::atomic<bool> stop{false};
  std::thread gui([&] {
    for (int i = 0; i < 5000 && !stop; ++i) {
      if (i % 2) s.SetDenyEntry(0, "http://a.example/", "", 0);
      else s.SetDenyEntry(0, "http://b.example/", "gif", 1);  // refuses everything but gifs under b
    }
  });
  int wrong = 0;
  for (int i = 0; i < 5000; ++i) {
    // Neither whole record refuses this request; the b url with the empty
    // extensions of the a record would.
    if (s.IsUrlDenied("http://b.example/x.gif", "gif")) ++wrong;
  }
  stop = true;
  gui.join();
  EXPECT_EQ(0, wrong);
}

}  // namespace
