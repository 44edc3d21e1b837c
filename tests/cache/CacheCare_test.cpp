#include "cache/CacheCare.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <thread>

#include <algorithm>

#include "CacheTestTree.h"
#include "cache/CacheEntry.h"
#include "cache/CacheFile.h"
#include "cache/CacheStore.h"
#include "cache/StoredCopy.h"
#include "config/ProxySettings.h"

using namespace korvane;

namespace {

constexpr auto kCareWait = std::chrono::seconds(20);
const std::string kFourByteHeader = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";

class CacheCareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.MakeDir("main");
    settings.SetCacheDir(tree.Path("main"));
  }
  // A copy of `rel` with a body of `size` bytes, its header file dated `age`
  // seconds ago.
  void WriteCopy(const std::string& rel, std::size_t size, int age = 0) {
    tree.Write("main/" + rel, std::string(size, 'b'));
    tree.Write("main/" + rel + ".Hhd", kFourByteHeader);
    if (age > 0) {
      const std::string header = tree.Path("main/" + rel + ".Hhd");
      struct utimbuf times {};
      times.actime = times.modtime = ::time(nullptr) - age;
      ::utime(header.c_str(), &times);
    }
  }
  bool Has(const std::string& rel) const { return CacheTestTree::Exists(tree.Path("main/" + rel)); }
  CacheTestTree tree;
  ProxySettings settings;
};

std::uint32_t StampOf(const CacheIndex& index, std::string_view key) {
  const std::optional<CacheIndex::Facts> facts = index.Find(key);
  return facts ? facts->stamp : 0;
}

TEST(CacheIndexTest, KeepsRecencyAndTotals) {
  CacheIndex index;
  index.NoteStored("h/a", 10);
  index.NoteStored("h/b", 20);
  index.NoteStored("g/c", 30);
  index.NoteUsed("h/a");
  index.NoteUsed("h/unknown");  // not stored: ignored
  EXPECT_FALSE(index.Find("h/unknown"));
  EXPECT_EQ(60, index.TotalBytes());
  ASSERT_EQ(3u, index.CopyCount());
  EXPECT_LT(StampOf(index, "h/b"), StampOf(index, "g/c"));
  EXPECT_LT(StampOf(index, "g/c"), StampOf(index, "h/a"));

  index.NoteStored("h/b", 5);  // replaced: new size, the most recent
  EXPECT_EQ(45, index.TotalBytes());
  EXPECT_EQ(5, index.Find("h/b")->bytes);
  EXPECT_LT(StampOf(index, "h/a"), StampOf(index, "h/b"));

  // Walked copies go behind every known one, the oldest last; a copy the run
  // already knows keeps its place and size.
  const std::uint32_t before = StampOf(index, "h/a");
  index.NoteWalked("w/old", 1, 1500000000);
  index.NoteWalked("h/a", 999, 1);
  index.NoteWalked("w/new", 2, 1600000000);
  EXPECT_EQ(48, index.TotalBytes());
  EXPECT_EQ(before, StampOf(index, "h/a"));
  EXPECT_LT(StampOf(index, "w/old"), StampOf(index, "w/new"));
  EXPECT_LT(StampOf(index, "w/new"), StampOf(index, "h/b"));
  EXPECT_LT(StampOf(index, "w/new"), StampOf(index, "g/c"));
  index.NoteUsed("w/old");  // a hit puts a walked copy ahead of the others
  EXPECT_LT(StampOf(index, "h/b"), StampOf(index, "w/old"));

  index.NoteRemoved("h/a");
  index.NoteRemoved("h/a");  // once is all it counts
  EXPECT_EQ(38, index.TotalBytes());
  EXPECT_EQ(4u, index.CopyCount());
  EXPECT_FALSE(index.Find("h/a"));

  // Sizes past 32 bits are kept in KiB, rounded up, and leave as they came.
  const std::int64_t huge = 5LL * 1024 * 1024 * 1024 + 1;
  index.NoteStored("h/huge", huge);
  EXPECT_EQ(5LL * 1024 * 1024 * 1024 + 1024, index.Find("h/huge")->bytes);
  index.NoteRemoved("h/huge");
  EXPECT_EQ(38, index.TotalBytes());
}

TEST(CacheIndexTest, StaysSmallAndExactThroughGrowthAndRemovals) {
  CacheIndex index;
  const auto key = [](int i) { return "host" + std::to_string(i % 7) + "/d/f" + std::to_string(i); };
  for (int i = 0; i < 50000; ++i) {
    index.NoteStored(key(i), i);
    if (i >= 1000 && i % 997 == 0) {
      SCOPED_TRACE(i);
      // Fourteen-byte slots between 84 and 90 % full: at most 17 bytes a
      // copy, and a little for the tables still of a few slots.
      EXPECT_LE(index.TableBytes(), 18u * index.CopyCount());
    }
  }
  // Every other one removed: the backward shifts leave every other copy found.
  std::int64_t left = 0;
  for (int i = 0; i < 50000; ++i) {
    if (i % 2 == 0) {
      index.NoteRemoved(key(i));
    } else {
      left += i;
    }
  }
  EXPECT_EQ(25000u, index.CopyCount());
  EXPECT_EQ(left, index.TotalBytes());
  for (int i = 0; i < 50000; ++i) {
    const std::optional<CacheIndex::Facts> facts = index.Find(key(i));
    ASSERT_EQ(i % 2 == 1, facts.has_value()) << i;
    if (facts) {
      ASSERT_EQ(i, facts->bytes);
    }
  }
  // Nearly all gone: the table shrinks with them.
  for (int i = 1; i < 49000; i += 2) index.NoteRemoved(key(i));
  EXPECT_EQ(500u, index.CopyCount());
  EXPECT_LE(index.TableBytes(), 16u * 500 * 10 / 3 + 16);
  index.Clear();
  EXPECT_EQ(0u, index.TableBytes());
  EXPECT_EQ(0, index.TotalBytes());
}

// Workers store, use and remove copies at once: the counts and byte totals
// kept beside the parts stay exact, and every copy left is found.
TEST(CacheIndexTest, StaysExactWhenWorkersChangeItAtOnce) {
  CacheIndex index;
  constexpr int kThreads = 4;
  constexpr int kEach = 20000;
  const auto key = [](int t, int i) { return "h" + std::to_string(t) + "/f" + std::to_string(i); };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&index, &key, t] {
      for (int i = 0; i < kEach; ++i) {
        index.NoteStored(key(t, i), 3);
        index.NoteUsed(key(t, i / 2));
        if (i % 4 == 3) index.NoteRemoved(key(t, i - 1));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::size_t left = kThreads * (kEach - kEach / 4);
  EXPECT_EQ(left, index.CopyCount());
  EXPECT_EQ(static_cast<std::int64_t>(3 * left), index.TotalBytes());
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      ASSERT_EQ(i % 4 != 2, index.Find(key(t, i)).has_value()) << t << " " << i;
    }
  }
}

TEST(CacheIndexTest, KeepsTheOrderWhenTheStampsRunOut) {
  // A counter a few stamps from its end: the next uses renumber the run's
  // stamps from its start, in the same order, and stay ahead of walked copies.
  CacheIndex index(UINT32_MAX - 8);
  index.NoteWalked("w/walked", 1, 1600000000);
  for (const char* key : {"h/a", "h/b", "h/c", "h/d", "h/e", "h/f"}) index.NoteStored(key, 1);
  index.NoteUsed("h/a");
  index.NoteUsed("h/c");    // the counter's last stamp
  index.NoteStored("h/g", 1);  // renumbers
  index.NoteUsed("h/b");
  index.NoteUsed("h/d");    // renumbers again
  const char* kExpected[] = {"w/walked", "h/e", "h/f", "h/a", "h/c", "h/g", "h/b", "h/d"};
  for (std::size_t i = 1; i < std::size(kExpected); ++i) {
    SCOPED_TRACE(kExpected[i]);
    EXPECT_LT(StampOf(index, kExpected[i - 1]), StampOf(index, kExpected[i]));
  }
  EXPECT_LT(StampOf(index, "h/d"), UINT32_MAX);
}

TEST_F(CacheCareTest, RemoveStoredCopyTakesEveryFileAndSparesAnOpenCopy) {
  WriteCopy("h.test/a", 100);
  tree.Write(std::string("main/h.test/a") + kVarySideSuffix, "accept-encoding: gzip\r\n");
  WriteCopy("h.test/b", 50);
  EXPECT_EQ(100 + static_cast<std::int64_t>(kFourByteHeader.size()) + 23,
            StoredCopyBytes(tree.Path("main/h.test/a")));

  std::int64_t freed = 0;
  EXPECT_EQ(RemoveCopyResult::kRemoved, RemoveStoredCopy(tree.Path("main/h.test/a"), freed));
  EXPECT_EQ(100 + static_cast<std::int64_t>(kFourByteHeader.size()) + 23, freed);
  EXPECT_FALSE(Has("h.test/a"));
  EXPECT_FALSE(Has("h.test/a.Hhd"));
  EXPECT_FALSE(Has(std::string("h.test/a") + kVarySideSuffix));
  EXPECT_EQ(RemoveCopyResult::kAbsent, RemoveStoredCopy(tree.Path("main/h.test/a"), freed));

  {
    // A reader has opened the pair: the copy stays and its bytes stay whole.
    CacheFile reader;
    ASSERT_TRUE(reader.OpenFile(tree.Path("main/h.test/b.Hhd"), CacheFile::OpenMode::kRead));
    ASSERT_TRUE(reader.OpenFile(tree.Path("main/h.test/b"), CacheFile::OpenMode::kRead));
    EXPECT_EQ(RemoveCopyResult::kInUse, RemoveStoredCopy(tree.Path("main/h.test/b"), freed));
    EXPECT_TRUE(Has("h.test/b"));
    EXPECT_TRUE(Has("h.test/b.Hhd"));
  }
  EXPECT_EQ(RemoveCopyResult::kRemoved, RemoveStoredCopy(tree.Path("main/h.test/b"), freed));
}

TEST_F(CacheCareTest, WalkFindsCopiesOnlyAndStartSweepsStaleTemporaries) {
  WriteCopy("h.test/$$Default$$.dat", 10, 300);
  WriteCopy("h.test/dir/x.gif", 20, 100);
  // A folder whose name ends as a header file's does (http://h.test/v.Hhd/w)
  // is walked as any folder.
  WriteCopy("h.test/v.Hhd/w", 40, 200);
  tree.Write("main/h.test/lonely.Hhd", kFourByteHeader);  // no data file: no copy
  tree.Write("main/h.test/nohdr", "data");         // no header file: no copy
  tree.Write(std::string("main/h.test/dir/y") + kStoreTempDataSuffix, "partial");
  tree.Write(std::string("main/h.test/dir/y") + kStoreTempHeaderSuffix, kFourByteHeader);

  CacheCare care;
  care.Start(settings);
  ASSERT_TRUE(care.WaitIdle(kCareWait));
  EXPECT_EQ(3u, care.index().CopyCount());
  EXPECT_EQ(70 + 3 * static_cast<std::int64_t>(kFourByteHeader.size()), care.index().TotalBytes());
  EXPECT_TRUE(care.index().Find("h.test/v.Hhd/w").has_value());
  // The older copy is the less recent one.
  EXPECT_LT(StampOf(care.index(), "h.test/$$Default$$.dat"),
            StampOf(care.index(), "h.test/dir/x.gif"));
  EXPECT_FALSE(Has(std::string("h.test/dir/y") + kStoreTempDataSuffix));
  EXPECT_FALSE(Has(std::string("h.test/dir/y") + kStoreTempHeaderSuffix));
  care.Stop();

  std::size_t matched = 0;
  std::vector<CacheIndex::Copy> listed =
      care.Listing(CacheCare::KeyPrefixOfUrl("http://user:pw@h.test/dir/"), 10, matched);
  ASSERT_EQ(1u, listed.size());
  EXPECT_EQ("http://h.test/dir/x.gif", CacheCare::UrlOfKey(listed[0].key));
  EXPECT_EQ(20 + static_cast<std::int64_t>(kFourByteHeader.size()), listed[0].bytes);
  // The whole tree, sorted by key and cut to the limit; a level that would
  // leave the tree lists nothing.
  listed = care.Listing("", 1, matched);
  EXPECT_EQ(3u, matched);
  ASSERT_EQ(1u, listed.size());
  EXPECT_EQ("h.test/$$Default$$.dat", listed[0].key);
  for (const char* outside : {"h.test/../", "../main/", "h.test//dir/", "./h.test/"}) {
    SCOPED_TRACE(outside);
    EXPECT_TRUE(care.Listing(outside, 10, matched).empty());
    EXPECT_EQ(0u, matched);
  }
  EXPECT_EQ("http://h.test/", CacheCare::UrlOfKey("h.test/$$Default$$.dat"));
  EXPECT_EQ("h.test/a b", CacheCare::KeyPrefixOfUrl("HTTP://h.test/a%20b?q=1"));
  // https copies and the plain host named "https" each keep their own URLs.
  const struct {
    const char* url;
    const char* key;
  } kSchemes[] = {
      {"https://h.test/dir/", "https/h.test/dir/"},
      {"https://h.test:8443/x", "https/h.test:8443/x"},
      {"http://https/x", "https./x"},
      {"http://https:8080/x", "https.:8080/x"},
      {"http://https.test/x", "https.test/x"},
  };
  for (const auto& c : kSchemes) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.key, CacheCare::KeyPrefixOfUrl(c.url));
    EXPECT_EQ(c.url, CacheCare::UrlOfKey(c.key));
  }
}

// A plain URL prefix lists plain copies only: "http://h" is no prefix of an
// https copy, though its key "h" begins the https folder's name.
TEST_F(CacheCareTest, PlainAndSecurePrefixesListTheirOwnCopies) {
  for (const char* rel : {"main/h.test/a", "main/https/h.test/b", "main/https./c"}) {
    tree.Write(rel, "data");
    tree.Write(std::string(rel) + ".Hhd", kFourByteHeader);
  }
  CacheCare care;
  care.Start(settings);
  ASSERT_TRUE(care.WaitIdle(kCareWait));
  care.Stop();
  const struct {
    const char* prefix;
    std::vector<std::string> urls;
  } kCases[] = {
      {"http://h", {"http://h.test/a", "http://https/c"}},
      {"http://http", {"http://https/c"}},
      {"https://h", {"https://h.test/b"}},
      {"", {"http://h.test/a", "http://https/c", "https://h.test/b"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.prefix);
    std::size_t matched = 0;
    std::vector<std::string> urls;
    for (const auto& copy : care.Listing(CacheCare::KeyPrefixOfUrl(c.prefix), 10, matched))
      urls.push_back(CacheCare::UrlOfKey(copy.key));
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(c.urls, urls);
    EXPECT_EQ(c.urls.size(), matched);
  }
}

TEST_F(CacheCareTest, StorePastTheLimitEvictsLeastRecentDownToNinetyPercent) {
  constexpr std::int64_t kMiB = 1024 * 1024;
  settings.SetCacheLimitMB(1);
  CacheCare care;
  care.Start(settings);
  ASSERT_TRUE(care.WaitIdle(kCareWait));

  // 30 copies of 100 KiB stored in order; copy 0 is used again after each
  // store, copy 5 is held open by a reader throughout.
  CacheFile reader;
  for (int i = 0; i < 30; ++i) {
    const std::string rel = "h.test/c" + std::to_string(i);
    WriteCopy(rel, 100 * 1024);
    CacheEntry entry(settings);
    ASSERT_TRUE(entry.ResolveUrl(tree.Path("main"), "http://h.test/c" + std::to_string(i), ""));
    care.NoteCopyStored(entry);
    if (i == 5) {
      ASSERT_TRUE(reader.OpenFile(tree.Path("main/" + rel + ".Hhd"), CacheFile::OpenMode::kRead));
      ASSERT_TRUE(reader.OpenFile(tree.Path("main/" + rel), CacheFile::OpenMode::kRead));
    }
    CacheEntry first(settings);
    ASSERT_TRUE(first.ResolveUrl(tree.Path("main"), "http://h.test/c0", ""));
    care.NoteCopyUsed(first);
    ASSERT_TRUE(care.WaitIdle(kCareWait));
    const std::int64_t copy = 100 * 1024 + static_cast<std::int64_t>(kFourByteHeader.size());
    EXPECT_LE(care.index().TotalBytes(), kMiB + copy) << "after store " << i;
  }
  EXPECT_LE(care.index().TotalBytes(), kMiB);
  EXPECT_TRUE(Has("h.test/c0")) << "used after every store";
  EXPECT_TRUE(Has("h.test/c29")) << "the newest";
  EXPECT_TRUE(Has("h.test/c28"));
  EXPECT_TRUE(Has("h.test/c5")) << "open in a reader";
  EXPECT_FALSE(Has("h.test/c1"));
  EXPECT_FALSE(Has("h.test/c1.Hhd"));
  char buffer[200 * 1024];
  EXPECT_EQ(100 * 1024, reader.ReadBlock(buffer, sizeof buffer));

  // What the index says matches the disk.
  CacheCare again;
  EXPECT_EQ(care.index().CopyCount(), again.WalkNow(tree.Path("main")).copies);
  EXPECT_EQ(care.index().TotalBytes(), again.index().TotalBytes());
  care.Stop();
}

TEST_F(CacheCareTest, NoLimitNeverEvictsAndRemoveUrlTakesOneCopy) {
  for (int i = 0; i < 5; ++i) WriteCopy("h.test/c" + std::to_string(i), 1000);
  CacheCare care;
  care.Start(settings);  // CacheLimitMB 0: no limit
  ASSERT_TRUE(care.WaitIdle(kCareWait));
  EXPECT_EQ(0, care.EvictNow(tree.Path("main"), 0).copies);
  EXPECT_EQ(5u, care.index().CopyCount());

  // A copy stored under another CacheDir (changed since the start) is not
  // this directory's: not indexed, never evicted from here.
  tree.Write("other/h.test/x", "x");
  tree.Write("other/h.test/x.Hhd", kFourByteHeader);
  CacheEntry elsewhere(settings);
  ASSERT_TRUE(elsewhere.ResolveUrl(tree.Path("other"), "http://h.test/x", ""));
  care.NoteCopyStored(elsewhere);
  EXPECT_EQ(5u, care.index().CopyCount());

  EXPECT_EQ(RemoveCopyResult::kRemoved, care.RemoveUrl("http://h.test/c3"));
  EXPECT_FALSE(Has("h.test/c3"));
  EXPECT_EQ(4u, care.index().CopyCount());
  EXPECT_EQ(RemoveCopyResult::kAbsent, care.RemoveUrl("http://h.test/c3"));
  EXPECT_EQ(RemoveCopyResult::kAbsent, care.RemoveUrl("http://h.test/../x"));

  const CacheCare::EvictResult run = care.EvictNow(tree.Path("main"), 2500);
  EXPECT_EQ(2, run.copies);  // four copies of 1039 bytes, two left
  EXPECT_LE(care.index().TotalBytes(), 2250);
  care.Stop();
}

}  // namespace
