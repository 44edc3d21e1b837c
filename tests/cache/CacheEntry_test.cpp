#include "cache/CacheEntry.h"

#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "CacheTestTree.h"
#include "config/ProxySettings.h"
#include "base/Clock.h"
#include "http/UrlComponents.h"

using namespace korvane;

namespace {

const std::string kMain = "/var/cache/kv";

struct PathCase {
  const char* url;
  const char* base;
  const char* relData;  // nullptr: the URL is not cacheable
  bool isDefault;
  // An empty string is an answer too: /a has no extension and succeeds with "", while a%00b gives
  // no answer at all.
  const char* extension;  // nullptr: ResourceExtension has none to give
};

const PathCase kPathCases[] = {
    {"http://h.test/img/logo.gif?v=2", "", "h.test/img/logo.gif", false, "gif"},
    {"http://h.test", "", "h.test/$$Default$$.dat", true, "html"},
    {"http://h.test/", "", "h.test/$$Default$$.dat", true, "html"},
    {"http://h.test/dir/", "", "h.test/dir/$$Default$$.dat", true, "html"},
    {"http://h.test/a", "", "h.test/a", false, ""},
    {"http://h.test/dir/x", "", "h.test/dir/x", false, ""},
    // A port other than the scheme's own is part of the host level; the
    // default port, written or not, keeps the plain host.
    {"http://h.test:8080/p.gif", "", "h.test:8080/p.gif", false, "gif"},
    {"http://127.0.0.1:8081/p", "", "127.0.0.1:8081/p", false, ""},
    {"http://[::1]:8080/p", "", "[::1]:8080/p", false, ""},
    {"http://[::1]/p", "", "[::1]/p", false, ""},
    // https copies have a folder of their own; a plain host named "https"
    // moves aside so no plain URL can land in it.
    {"https://h.test/img/a.gif", "", "https/h.test/img/a.gif", false, "gif"},
    {"https://h.test:443/", "", "https/h.test/$$Default$$.dat", true, "html"},
    {"https://h.test:8443/p", "", "https/h.test:8443/p", false, ""},
    {"https://[::1]:8443/p", "", "https/[::1]:8443/p", false, ""},
    {"http://https/h.test/img/a.gif", "", "https./h.test/img/a.gif", false, "gif"},
    {"http://HTTPS:8080/p", "", "HTTPS.:8080/p", false, ""},
    {"http://https.example/p", "", "https.example/p", false, ""},
    {"http://h.test:80/p.gif", "", "h.test/p.gif", false, "gif"},
    {"http://h.test:/p.gif", "", "h.test/p.gif", false, "gif"},
    {"https://h.test:443/p.gif", "", "https/h.test/p.gif", false, "gif"},
    {"https://h.test:80/p.gif", "", "https/h.test:80/p.gif", false, "gif"},
    {"http://user:pw@h.test:9/x.jpg", "", "h.test:9/x.jpg", false, "jpg"},
    {"http://h.test/p.gif", "", "h.test/p.gif", false, "gif"},
    {"http://h.test/cgi?a=1", "", "h.test/cgi", false, ""},
    {"http://h.test/cgi?a=2", "", "h.test/cgi", false, ""},
    {"http://h.test/x.html#top", "", "h.test/x.html", false, "html"},
    {"http://user:pw@h.test/x.jpg", "", "h.test/x.jpg", false, "jpg"},
    {"http://h.test//x", "", "h.test/x", false, ""},
    {"http://h.test/a%20b.gif", "", "h.test/a b.gif", false, "gif"},
    {"http://h.test/v1.2/README", "", "h.test/v1.2/README", false, ""},
    {"http://h.test/x.TAR.GZ", "", "h.test/x.TAR.GZ", false, "GZ"},
    {"http://h.test/a\\b", "", "h.test/a\\b", false, ""},
    // Decoding comes before cracking: an encoded '/' separates levels. An
    // encoded '?' or '#' would end the path and name the copy of the shorter
    // URL, which the server never sent for it: no name at all, in either
    // letter case, in a directory level or the base of a relative URL. One
    // in the query, or an escaped '%' before "23", is just a byte.
    {"http://h.test/a%2Fb.gif", "", "h.test/a/b.gif", false, "gif"},
    {"http://h.test/a%3Fb.gif", "", nullptr, false, ""},
    {"http://h.test/a%3fb.gif", "", nullptr, false, ""},
    {"http://h.test/a%23b.gif", "", nullptr, false, ""},
    {"http://h.test/f.html%23EVIL", "", nullptr, false, "html"},
    {"http://h.test/d%23x/f.html", "", nullptr, false, ""},
    {"http://h.test/f.html%3F?q=1", "", nullptr, false, "html"},
    {"f.html", "http://h.test/d%3Fx/", nullptr, false, ""},
    {"http://h.test/f.html?a=%23&b=%3F", "", "h.test/f.html", false, "html"},
    {"http://h.test/f.html", "http://h.test/d%23/", "h.test/f.html", false, "html"},
    {"http://h.test/a%2523b.gif", "", "h.test/a%23b.gif", false, "gif"},
    // A relative URL is taken against its base.
    {"x.gif", "http://h.test/dir/", "h.test/dir/x.gif", false, "gif"},
    {"/top/x.gif", "http://h.test/dir/", "h.test/top/x.gif", false, "gif"},
    // Names that would leave the cache directory, fold a level away or be cut.
    {"http://h.test/../x", "", nullptr, false, ""},
    {"http://h.test/a/%2E%2E/x", "", nullptr, false, ""},
    {"http://h.test/ads/../x.gif", "", nullptr, false, "gif"},
    {"http://h.test/a/%2e%2e/x", "", nullptr, false, ""},
    {"http://h.test/a/./x", "", nullptr, false, ""},
    {"http://h.test/..", "", nullptr, false, ""},
    {"http://h.test/a%00b", "", nullptr, false, nullptr},
    {"http://h.test/a%0Ab", "", nullptr, false, ""},
    {"http://h.test/a%1Fb/c.jpg", "", nullptr, false, "jpg"},
    {"http://h.test/a//b", "", nullptr, false, ""},
    {"http://h.test/a//b.gif", "", nullptr, false, "gif"},
    {"http://../x", "", nullptr, false, ""},
    {"http://%2E%2E/x.png", "", nullptr, false, "png"},
    // Names the tree keeps for the header file of x and the data file of /.
    {"http://h.test/x.Hhd", "", nullptr, false, "Hhd"},
    {"http://h.test/d/$$Default$$.dat", "", nullptr, false, "dat"},
    {"http://h.test/x.hhd", "", "h.test/x.hhd", false, "hhd"},
    {"http://h.test/x.Hhd/y", "", "h.test/x.Hhd/y", false, ""},
    {"x.gif", "", nullptr, false, nullptr},
    {"/x.gif", "", nullptr, false, nullptr},
};

TEST(CacheEntryTest, ResolveUrlMapsUrlsToTheTree) {
  ProxySettings settings;
  for (const PathCase& c : kPathCases) {
    SCOPED_TRACE(std::string(c.url) + " base " + c.base);
    CacheEntry entry(settings);
    bool ok = entry.ResolveUrl(kMain, c.url, c.base);
    if (c.relData == nullptr) {
      EXPECT_FALSE(ok);
      // A refusal leaves no partial names behind, and an entry without names neither makes
      // directories nor finds a copy.
      EXPECT_TRUE(entry.relDataPath.empty());
      EXPECT_TRUE(entry.relHeaderPath.empty());
      EXPECT_FALSE(entry.CreateDirectories());
      EXPECT_EQ(-1, entry.FindStoredCopy());
      // The deny check still gets the extension of a URL that is not cacheable.
      std::string extension = "unchanged";
      EXPECT_EQ(c.extension != nullptr, entry.ResourceExtension(extension));
      // The marker text shows that a call answering false left the caller's string alone.
      EXPECT_EQ(c.extension != nullptr ? c.extension : "unchanged", extension);
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(c.relData, entry.relDataPath);
    EXPECT_EQ(std::string(c.relData) + ".Hhd", entry.relHeaderPath);
    EXPECT_EQ(c.isDefault, entry.isDefaultFile);
    EXPECT_EQ(kMain + "/" + c.relData, entry.DataPath(0));
    // Building a data path also records it, so lastDataPath follows the latest DataPath call that
    // succeeded.
    EXPECT_EQ(kMain + "/" + c.relData, entry.lastDataPath);
    EXPECT_EQ(kMain + "/" + c.relData + ".Hhd", entry.HeaderPath(0));
    std::string extension = "unchanged";
    EXPECT_TRUE(entry.ResourceExtension(extension));
    EXPECT_EQ(c.extension, extension);
  }
}

TEST(CacheEntryTest, UrlIsDecodedAndKeptForTheDenyCheck) {
  ProxySettings settings;
  CacheEntry entry(settings);
  ASSERT_TRUE(entry.ResolveUrl(kMain, "http://h.test/a%20b.gif?q=%41", ""));
  EXPECT_EQ("http://h.test/a b.gif?q=A", entry.url);
  // The port names a directory level of its own; the URL keeps it as written.
  CacheEntry ported(settings);
  ASSERT_TRUE(ported.ResolveUrl(kMain, "http://h.test:8081/x", ""));
  EXPECT_EQ("http://h.test:8081/x", ported.url);
  EXPECT_EQ("h.test:8081", ported.components.front());

  // The split refuses it, yet the combined URL stays for the deny check.
  CacheEntry unsafe(settings);
  EXPECT_FALSE(unsafe.ResolveUrl(kMain, "http://h.test/a/../x", ""));
  EXPECT_EQ("http://h.test/a/../x", unsafe.url);
}

TEST(CacheEntryTest, EmptyMainDirectoryOrOverlongUrlFails) {
  ProxySettings settings;
  CacheEntry entry(settings);
  EXPECT_FALSE(entry.ResolveUrl("", "http://h.test/x.gif", ""));
  // Without a main directory even the URL is not recorded, unlike a URL refused while being split,
  // which stays readable.
  EXPECT_TRUE(entry.url.empty());
  EXPECT_TRUE(entry.components.empty());
  EXPECT_TRUE(entry.cacheDir.empty());

  // The prefix is 14 characters. Cutting 14 from the path makes a URL of exactly kMaxUrlLength,
  // which is accepted; cutting 13 makes it one longer, which is refused.
  std::string path(kMaxUrlLength, 'a');
  std::string prefix = "http://h.test/";
  CacheEntry fits(settings);
  EXPECT_TRUE(fits.ResolveUrl(kMain, prefix + path.substr(prefix.size()), ""));
  CacheEntry tooLong(settings);
  EXPECT_FALSE(tooLong.ResolveUrl(kMain, prefix + path.substr(prefix.size() - 1), ""));
  EXPECT_TRUE(tooLong.relDataPath.empty());
}

TEST(CacheEntryTest, MainDirectoryGetsExactlyOneTrailingSlash) {
  ProxySettings settings;
  for (const std::string dir : {"/c", "/c/"}) {
    SCOPED_TRACE(dir);
    CacheEntry entry(settings);
    ASSERT_TRUE(entry.ResolveUrl(dir, "http://h.test/x", ""));
    EXPECT_EQ("/c/", entry.cacheDir);
    EXPECT_EQ("/c/h.test/x", entry.DataPath(0));
  }
}

TEST(CacheEntryTest, ReadOnlyDirectoryPathsWithOrWithoutTrailingSlash) {
  ProxySettings settings;
  // Slots in the settings count from 0, but the path indexes of these directories count from 1, as
  // 0 is the main directory: slot 0 is /ro/one and DataPath(1).
  ASSERT_TRUE(settings.SetReadCacheDir(0, "/ro/one"));
  ASSERT_TRUE(settings.SetReadCacheDir(1, "/ro/two/"));
  CacheEntry entry(settings);
  ASSERT_TRUE(entry.ResolveUrl(kMain, "http://h.test/d/x.gif", ""));

  EXPECT_EQ("/ro/one/h.test/d/x.gif", entry.DataPath(1));
  EXPECT_EQ("/ro/one/h.test/d/x.gif.Hhd", entry.HeaderPath(1));
  EXPECT_EQ("/ro/two/h.test/d/x.gif", entry.DataPath(2));
  EXPECT_EQ("/ro/two/h.test/d/x.gif", entry.lastDataPath);

  // No such directory: empty, and lastDataPath keeps the previous path.
  for (int index : {3, -1}) {
    SCOPED_TRACE(index);
    EXPECT_EQ("", entry.DataPath(index));
    EXPECT_EQ("", entry.HeaderPath(index));
    EXPECT_EQ("/ro/two/h.test/d/x.gif", entry.lastDataPath);
  }
}

// Gives each test an entry already resolved for one image URL below a main directory that exists
// but is empty. Tests then place copies in it or in read-only directories and search for them.
class StoredCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.MakeDir("main");
    ASSERT_TRUE(entry.ResolveUrl(tree.Path("main"), "http://h.test/img/logo.gif", ""));
  }
  // Writes a copy of the entry's URL below the tree directory `dir`.
  void PutCopy(const std::string& dir, const std::string& body = "GIF89a",
               const std::string& header = "HTTP/1.1 200 OK\r\n\r\n") {
    tree.Write(dir + "/h.test/img/logo.gif", body);
    tree.Write(dir + "/h.test/img/logo.gif.Hhd", header);
  }
  void AddReadOnly(const std::string& dir) {
    // The count of directories is the next free slot, so calls append in order. They come after
    // the entry was resolved, and the search must still see them.
    ASSERT_TRUE(settings.SetReadCacheDir(settings.ReadCacheDirCount(), tree.Path(dir)));
  }
  // The search answers `index` and names both files of the copy below `dir`.
  void ExpectCopyFoundIn(int index, const std::string& dir) {
    EXPECT_EQ(index, entry.FindStoredCopy());
    EXPECT_EQ(tree.Path(dir + "/h.test/img/logo.gif"), entry.lastDataPath);
    EXPECT_EQ(tree.Path(dir + "/h.test/img/logo.gif.Hhd"), entry.finder.name);
  }

  CacheTestTree tree;
  ProxySettings settings;
  // Built from settings, so it must be declared after it: members are constructed in order of
  // declaration.
  CacheEntry entry{settings};
};

TEST_F(StoredCopyTest, MainDirectoryWinsOverReadOnlyOnes) {
  AddReadOnly("d1");
  PutCopy("d1");
  // The main copy is written last, yet index 0 must win: place in the search decides, not the time
  // of writing.
  PutCopy("main");
  ExpectCopyFoundIn(0, "main");
}

TEST_F(StoredCopyTest, FirstReadOnlyDirectoryHoldingACopyWins) {
  AddReadOnly("d1");
  AddReadOnly("d2");
  PutCopy("d1");
  PutCopy("d2");
  ExpectCopyFoundIn(1, "d1");
}

TEST_F(StoredCopyTest, SearchGoesOnPastMissingAndUnusableCopies) {
  // This takes slot 0, so the directories d1 to d4 land in slots 1 to 4 and are searched as
  // indexes 2 to 5.
  ASSERT_TRUE(settings.SetReadCacheDir(0, tree.Path("missing") + "/"));
  AddReadOnly("d1");
  AddReadOnly("d2");
  AddReadOnly("d3");
  AddReadOnly("d4");
  PutCopy("main", "", "HTTP/1.1 200 OK\r\n\r\n");  // empty data file
  PutCopy("d1", "body", "");                       // empty header file
  tree.Write("d2/h.test/img/logo.gif", "body");    // no header file
  tree.MakeDir("d3/h.test/img/logo.gif");          // a directory, not a file
  tree.Write("d3/h.test/img/logo.gif.Hhd", "HTTP/1.1 200 OK\r\n\r\n");
  PutCopy("d4");
  EXPECT_EQ(5, entry.FindStoredCopy());
  EXPECT_EQ(tree.Path("d4/h.test/img/logo.gif"), entry.lastDataPath);
}

TEST_F(StoredCopyTest, NoUsableCopyAnywhere) {
  AddReadOnly("d1");
  PutCopy("main", "", "");
  EXPECT_EQ(-1, entry.FindStoredCopy());
  EXPECT_EQ(-1, CacheEntry(settings).FindStoredCopy());  // never resolved
}

TEST_F(StoredCopyTest, ReadOnlyTreesMayNameHostsWithoutThePort) {
  CacheEntry ported(settings);
  ASSERT_TRUE(ported.ResolveUrl(tree.Path("main"), "http://h.test:8080/img/logo.gif", ""));
  AddReadOnly("d1");
  AddReadOnly("d2");
  PutCopy("main");  // the main cache names the port: this is another site's copy
  PutCopy("d2");
  EXPECT_EQ(2, ported.FindStoredCopy());
  EXPECT_EQ(tree.Path("d2/h.test/img/logo.gif"), ported.lastDataPath);
  EXPECT_EQ(tree.Path("d2/h.test/img/logo.gif.Hhd"), ported.finder.name);
  EXPECT_EQ(tree.Path("d2/h.test/img/logo.gif.Hhd"), ported.HeaderPath(2));
  EXPECT_EQ(tree.Path("d2/h.test/img/logo.gif"), ported.DataPath(2));
  EXPECT_EQ(tree.Path("d1/h.test:8080/img/logo.gif"), ported.DataPath(1));

  // In one directory the name with the port comes first.
  tree.Write("d2/h.test:8080/img/logo.gif", "ported");
  tree.Write("d2/h.test:8080/img/logo.gif.Hhd", "HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_EQ(2, ported.FindStoredCopy());
  EXPECT_EQ(tree.Path("d2/h.test:8080/img/logo.gif.Hhd"), ported.HeaderPath(2));
}

TEST_F(StoredCopyTest, IsUsableFileWantsANonEmptyPlainFile) {
  tree.Write("f", "x");
  tree.Write("empty", "");
  tree.MakeDir("dir");
  EXPECT_TRUE(entry.IsUsableFile(tree.Path("f")));
  EXPECT_FALSE(entry.IsUsableFile(tree.Path("empty")));
  EXPECT_FALSE(entry.IsUsableFile(tree.Path("dir")));
  EXPECT_FALSE(entry.IsUsableFile(tree.Path("none")));
  EXPECT_FALSE(entry.IsUsableFile(""));
}

std::time_t FixedNow() { return 1'800'000'000; }

TEST_F(StoredCopyTest, StoredCopyAgeIsTheHeaderFilesAge) {
  EXPECT_EQ(-1, entry.StoredCopyAge(FixedNow()));  // nothing found yet
  PutCopy("main");
  auto setWriteTime = [&](const std::string& rel, std::time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, tree.Path(rel).c_str(), times, 0));
  };
  // The two files get different ages, 5000 and 300 seconds, so an answer of 300 can come only from
  // the header file.
  setWriteTime("main/h.test/img/logo.gif", FixedNow() - 5000);
  setWriteTime("main/h.test/img/logo.gif.Hhd", FixedNow() - 300);
  ASSERT_EQ(0, entry.FindStoredCopy());
  EXPECT_EQ(300, entry.StoredCopyAge(FixedNow()));
  // This now lies 700 seconds before the header file's time, and the age is held at 0 instead of
  // -700.
  EXPECT_EQ(0, entry.StoredCopyAge(FixedNow() - 1000));  // file newer than now

  Clock::Set(&FixedNow);
  // EXPECT rather than ASSERT, so that a failure still reaches the next line, which takes the
  // fixed clock back.
  EXPECT_EQ(300, entry.StoredCopyAge());
  Clock::Set(nullptr);

  EXPECT_FALSE(entry.IsUsableFile(tree.Path("none")));
  // The age belongs to the file checked last, so a failed check wipes out the copy found before.
  // Read the age before checking another file.
  EXPECT_EQ(-1, entry.StoredCopyAge(FixedNow()));
}

TEST_F(StoredCopyTest, CreateDirectoriesMakesEveryLevel) {
  ASSERT_TRUE(entry.CreateDirectories());
  struct stat info {};
  ASSERT_EQ(0, ::stat(tree.Path("main/h.test/img").c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Only the directory levels are made; the last part of the path is the data file, which stays
  // absent.
  EXPECT_FALSE(CacheTestTree::Exists(tree.Path("main/h.test/img/logo.gif")));
  EXPECT_TRUE(entry.CreateDirectories());  // existing levels are fine
}

TEST_F(StoredCopyTest, CreateDirectoriesRefusesAPlainFileOrAMissingMain) {
  tree.Write("main/h.test", "a file where the host level belongs");
  EXPECT_FALSE(entry.CreateDirectories());

  CacheEntry deeper(settings);
  ASSERT_TRUE(deeper.ResolveUrl(tree.Path("main"), "http://other.test/a/b/c/x", ""));
  // Here the third of four levels is a plain file, so c below it cannot be made and the whole call
  // fails.
  tree.Write("main/other.test/a/b", "file");
  EXPECT_FALSE(deeper.CreateDirectories());
  EXPECT_TRUE(std::filesystem::is_directory(tree.Path("main/other.test/a")));  // made so far

  CacheEntry noMain(settings);
  ASSERT_TRUE(noMain.ResolveUrl(tree.Path("absent"), "http://h.test/x", ""));
  EXPECT_FALSE(noMain.CreateDirectories());
  // Missing levels are made below the main directory, but not the main directory itself.
  EXPECT_FALSE(CacheTestTree::Exists(tree.Path("absent")));

  tree.Write("plain", "x");
  CacheEntry fileMain(settings);
  ASSERT_TRUE(fileMain.ResolveUrl(tree.Path("plain"), "http://h.test/x", ""));
  EXPECT_FALSE(fileMain.CreateDirectories());
}

}  // namespace
