// The search index of stored pages: what it finds and in which order (the
// ranking reads each hit's stored copy), that no query text is SQL, that
// the file keeps no copy of the text, replaced and removed copies, merging,
// a damaged database and one of an earlier layout, and the care thread
// keeping it in step with the tree.
#include "cache/SearchIndex.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "CacheTestTree.h"
#include "cache/CacheCare.h"
#include "cache/StoredPageText.h"
#include "config/ProxySettings.h"

using namespace korvane;

namespace {

// Drives SearchIndex directly over a temporary tree, then the extraction of text from stored
// bodies, then CacheCare, whose thread fills the index by itself. The direct tests put a page in
// two places, because candidates come from the trigrams in the index while the ranking opens the
// stored copies. The care tests write just the tree and wait for the thread to go idle, within
// this limit, before they query. Results are compared as lists of keys, so the order of the hits
// is tested along with the hits.
constexpr auto kWait = std::chrono::seconds(20);

std::vector<std::string> Keys(const std::vector<SearchIndex::Row>& rows) {
  std::vector<std::string> keys;
  for (const SearchIndex::Row& row : rows) keys.push_back(row.key);
  return keys;
}

class SearchIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = tree.Path(SearchIndex::kFileName);
    ASSERT_EQ(SearchIndex::OpenResult::kOpened, index.Open(path));
  }
  // Indexes `text` and stores it as the copy `key` (the ranking reads it).
  void Put(const std::string& key, const std::string& title, const std::string& text) {
    tree.Write(key, text);
    tree.Write(key + ".Hhd", "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n");
    // The last value is the same for each page put here, so "older" and "newer" in these tests
    // mean the order of the Put calls. A failed assertion leaves this helper but not the test that
    // called it.
    ASSERT_TRUE(index.Put(SearchIndex::Page{key, "http://" + key, title, text, 1000}));
  }
  // Asks for the first 50 candidates, so a test that expects more hits than that has to call
  // Candidates itself.
  std::vector<std::string> Find(std::string_view query) {
    return Keys(index.Candidates(SearchIndex::TermsOf(query), 0, 50));
  }

  // Declared before the index on purpose: members are destroyed in reverse order, so the index
  // goes first, while its directory still exists.
  CacheTestTree tree;
  std::string path;
  SearchIndex index;
};

TEST_F(SearchIndexTest, FindsWordsAndAnyThreeCharactersBestFirst) {
  Put("h/en", "Weather", "The quick brown fox jumps over the lazy dog");
  Put("h/ja", "天気予報", "東京の天気は晴れです。明日は雨でしょう。");
  Put("h/title", "Quick guide", "nothing else here");
  const struct {
    const char* query;
    std::vector<std::string> want;
  } kCases[] = {
      {"quick", {"h/title", "h/en"}},  // the title weighs more
      {"QUICK", {"h/title", "h/en"}},
      {"ick", {"h/title", "h/en"}},
      {"brown lazy", {"h/en"}},
      {"天気は", {"h/ja"}},
      {"明日は雨", {"h/ja"}},
      // Two characters not ASCII: the pieces that begin with them, at the
      // end of a column too.
      {"予報", {"h/ja"}},
      {"晴れ", {"h/ja"}},
      {"京都", {}},
      {"ui", {}},  // two ASCII characters: too short to look up
      {"zebra", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(c.want, Find(c.query));
  }
  EXPECT_EQ((std::vector<std::string>{"h/en"}),
            Keys(index.Candidates(SearchIndex::TermsOf("quick"), 1, 5)));
}

TEST_F(SearchIndexTest, TheRankingCountsTheWordsInTheStoredText) {
  // Older pages first: without the text, the order would be theirs.
  Put("h/once", "t", "one mention of marmalade among a few other words");
  Put("h/thrice", "t", "marmalade, marmalade and marmalade again, enough");
  Put("h/none", "t", "a page about bread and butter only, nothing more");
  // h/none shares no complete set of trigrams with the word, so it is no hit at all and does not
  // merely rank last.
  EXPECT_EQ((std::vector<std::string>{"h/thrice", "h/once"}), Find("marmalade"));
  // A copy gone from the disk counts for nothing: its title is all that is left.
  std::filesystem::remove(tree.Path("h/thrice"));
  // The row is still in the index, so h/thrice stays a hit. Its three mentions can no longer be
  // counted and its title "t" does not hold the word, so it falls behind the single mention in
  // h/once.
  EXPECT_EQ((std::vector<std::string>{"h/once", "h/thrice"}), Find("marmalade"));
}

TEST_F(SearchIndexTest, TrigramsApartAreCandidatesForTheCallerToCheck) {
  // The index knows which trigrams a page holds, not where: "quick" is
  // qui, uic and ick, all in the second page but never side by side.
  Put("h/word", "t", "the quick fox");
  // The three pieces come from different words: qui from "quiet", uic from "juice", ick from
  // "stick".
  Put("h/apart", "t", "a quiet juice stick");
  // Both pages are candidates, but the one whose stored text really holds the word comes first.
  EXPECT_EQ((std::vector<std::string>{"h/word", "h/apart"}), Find("quick"));
  // "juice" is jui, uic and ice. The first page has uic from "quick" but not the other two, so one
  // shared trigram is not enough.
  EXPECT_EQ((std::vector<std::string>{"h/apart"}), Find("juice"));
}

TEST_F(SearchIndexTest, TheFileKeepsNoCopyOfTheText) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "the hedgehog wandered past line " + std::to_string(i) + ". ";
  Put("h/long", "t", text);
  // Shows that the page was indexed; without this, finding no text in the file would prove
  // nothing.
  ASSERT_EQ((std::vector<std::string>{"h/long"}), Find("hedgehog wandered"));
  index.Close();
  // The write-ahead log is read too, since recent pages may still be there and not in the main
  // file. Read gives an empty string for a file that does not exist, so it does not matter whether
  // closing removed the log.
  const std::string bytes = CacheTestTree::Read(path) + CacheTestTree::Read(path + "-wal");
  EXPECT_EQ(std::string::npos, bytes.find("hedgehog wandered")) << "the text is in the file";
}

TEST_F(SearchIndexTest, ATwoCharacterWordThatBeginsTooManyTrigramsIsLeftToTheCheck) {
  std::string text;
  // The upper bound is included, so the loop makes one more distinct trigram beginning with the
  // two characters than the limit allows.
  for (char32_t c = 0x4E00; c <= 0x4E00 + SearchIndex::kMaxTwoCharacterTrigrams; ++c) {
    text += "予報";
    // Writes the character as three bytes of UTF-8, which is right for U+0800 to U+FFFF. The first
    // one, 0x4E00, gives E4 B8 80.
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
    text += ' ';
  }
  Put("h/many", "t", text + "東京都");
  Put("h/other", "t", "東京都だけ");
  EXPECT_FALSE(index.LooksUp({"予報"}));
  // One word that can be looked up is enough for the whole query, even beside one that cannot.
  EXPECT_TRUE(index.LooksUp({"予報", "東京都"}));
  EXPECT_TRUE(index.LooksUp({"晴れ"}));  // looked up, and in no page
  EXPECT_TRUE(Find("晴れ").empty());
  EXPECT_FALSE(index.LooksUp({"ab"}));
  // Only the longer word narrowed the pages: the caller checks the rest.
  std::vector<std::string> both = Find("予報 東京都");
  // Sorted because the order is not the point here. h/other lacks the two-character word and is
  // still a candidate, since that word was left out of the lookup.
  std::sort(both.begin(), both.end());
  EXPECT_EQ((std::vector<std::string>{"h/many", "h/other"}), both);
}

TEST_F(SearchIndexTest, TheNewestHitsAreRankedAndTheOlderOnesFollowNewestFirst) {
  // "word" is made of wor and ord, so its window is half of the full one. The page counts and
  // offsets below are derived from this value and follow it if the constant changes.
  const std::size_t window = SearchIndex::RankedWindow(SearchIndex::MatchExpression({"word"}));
  ASSERT_EQ(SearchIndex::kRankedWindow / 2, window);  // two trigrams
  // The whole fill is one transaction, unlike the merging test below, where a page is a
  // transaction of its own.
  index.Begin();
  // Two pages older than the window; the oldest would rank first of all.
  Put("h/old0", "word", "word word word");
  Put("h/old1", "t", "a common word among many");
  // The window: these and the rare page after them.
  for (std::size_t i = 0; i + 1 < window; ++i) {
    // In the window, one page says it most often.
    Put("h/" + std::to_string(i), "t", i == window / 2 ? "word, word and word" : "a common word among many");
  }
  // The loop made window - 1 pages; this one completes the window and leaves the two old pages
  // just outside it.
  Put("h/rare", "t", "a rare word among many");
  index.Commit();
  const std::vector<std::string> terms = SearchIndex::TermsOf("word");
  // h/old0 has the word in its title and three times in its text, so it would win if it were
  // ranked. The best page inside the window comes first instead.
  EXPECT_EQ((std::vector<std::string>{"h/" + std::to_string(window / 2)}),
            Keys(index.Candidates(terms, 0, 1)));
  // The window ends before the oldest two, newest first after it, from any offset.
  EXPECT_EQ((std::vector<std::string>{"h/old1", "h/old0"}), Keys(index.Candidates(terms, window, 5)));
  EXPECT_EQ((std::vector<std::string>{"h/old0"}), Keys(index.Candidates(terms, window + 1, 5)));
  // Takes the last ranked hit and the first unranked one in a single call. The first key is not
  // checked, because many pages in the window say the word equally often.
  const std::vector<std::string> across = Keys(index.Candidates(terms, window - 1, 2));
  ASSERT_EQ(2u, across.size());
  EXPECT_EQ("h/old1", across[1]);
  // The window plus the two old pages: no hit is lost or given twice where the ranked part meets
  // the rest.
  EXPECT_EQ(window + 2, Keys(index.Candidates(terms, 0, window + 10)).size());
  // A rarer word beside it narrows the hits, all of them ranked.
  EXPECT_EQ((std::vector<std::string>{"h/rare"}), Find("rare word"));
}

// The full window is divided by the number of quoted strings that a hit must hold. A group in
// parentheses counts as one however many alternatives it has, so a string beside a group gives
// full / 2. The count has to follow the quoting: a doubled quote does not end a string, and a
// parenthesis inside one opens no group. With twelve strings the result is the minimum.
TEST(SearchIndexWindow, TheRankedWindowShrinksWithTheTrigramsEveryHitHolds) {
  const std::size_t full = SearchIndex::kRankedWindow;
  const struct {
    std::string_view match;
    std::size_t want;
  } kCases[] = {
      {"\"abc\"", full},
      {"\"abc\" \"bcd\"", full / 2},
      {"\"a\"\"b\" \"\"\"bc\"", full / 2},  // quotes inside the strings
      {"(\"予報で\" OR \"予報は\" OR \"予報 \")", full},  // one of them in a page
      {"\"abc\" (\"予報で\" OR \"予報は\")", full / 2},
      {"\"ab(\" \"b)c\"", full / 2},  // parentheses inside strings
      {"\"a1\" \"a2\" \"a3\" \"a4\" \"a5\" \"a6\" \"a7\" \"a8\" \"a9\" \"b1\" \"b2\" \"b3\"",
       SearchIndex::kMinRankedWindow},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.match);
    EXPECT_EQ(c.want, SearchIndex::RankedWindow(c.match));
  }
}

TEST_F(SearchIndexTest, QueryTextIsNeverPartOfTheSql) {
  Put("h/plain", "t", "an ordinary page about cats");
  // The text holds characters that mean something in an FTS5 query: quotes, a column filter, NEAR,
  // a star and a caret. Finding them literally shows that they were quoted.
  Put("h/quote", "t", "she said \"hello there\" and left; pages:abc NEAR(x y) a*b ^top");
  const struct {
    const char* query;
    std::vector<std::string> want;
  } kCases[] = {
      {"\"hello", {"h/quote"}},
      {"a\" OR \"cats", {}},
      {"said \"hello", {"h/quote"}},
      {"'); DROP TABLE docs; --", {}},
      {"pages:abc", {"h/quote"}},
      {"NEAR(x", {"h/quote"}},
      {"a*b", {"h/quote"}},
      {"^top", {"h/quote"}},
      {"\"\"\"", {}},
  };
  // Read as an expression, the OR query would find h/plain through "cats". Taken as text it needs
  // a quote directly before "cats", which neither page has.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(c.want, Find(c.query));
  }
  // Both rows are still there after the query that spells out a DROP TABLE.
  EXPECT_EQ(2u, index.RowCount());
  EXPECT_FALSE(index.damaged());
  // Each trigram once, a quote doubled; terms under three characters left out.
  EXPECT_EQ("\"a\"\"b\" \"\"\"bc\" \"x y\" \"東京都\" \"京都の\"",
            SearchIndex::MatchExpression({"a\"bc", "x y", "ab", "x y", "東京都の", "京都の"}));
}

TEST_F(SearchIndexTest, ReplacedAndRemovedPagesAreNoLongerFound) {
  Put("h/page", "t", "first version mentions apples");
  Put("h/page", "t", "second version mentions pears");
  Put("h/other", "t", "apples and pears");
  // The key is the identity of a page: the second Put under h/page replaced the first, so its old
  // words must not lead to it any more.
  EXPECT_EQ((std::vector<std::string>{"h/other"}), Find("apples"));
  EXPECT_EQ(2u, Find("pears").size());
  // A replaced version leaves one orphan behind. Removing the page below adds a second, and Clear
  // brings the count back to zero.
  EXPECT_EQ(1u, index.OrphanCount());
  EXPECT_TRUE(index.Remove("h/page"));
  // Removing a key that is no longer there reports false and, as the orphan count below shows,
  // leaves no further orphan.
  EXPECT_FALSE(index.Remove("h/page"));
  EXPECT_EQ((std::vector<std::string>{"h/other"}), Find("pears"));
  EXPECT_EQ(2u, index.OrphanCount());
  EXPECT_TRUE(index.Clear());
  EXPECT_EQ(0u, index.OrphanCount());
  EXPECT_TRUE(Find("pears").empty());
}

TEST_F(SearchIndexTest, MergingKeepsEveryHitAndGivesSpaceBack) {
  // One transaction a page: a segment each, until the index merges them.
  for (int i = 0; i < 40; ++i) {
    Put("h/" + std::to_string(i), "t", "page number " + std::to_string(i) + " of the lemon grove");
  }
  // Taken before the merge as the reference. The 40 pages fit within the 50 that Find asks for, so
  // a lost hit would show.
  const std::vector<std::string> before = Find("lemon");
  ASSERT_EQ(40u, before.size());
  // The limit of 1000 steps turns a merge that never finishes into a failed test instead of a
  // hanging one.
  int steps = 0;
  while (index.CompactStep() && steps < 1000) ++steps;
  EXPECT_LT(steps, 1000);
  EXPECT_FALSE(index.CompactStep());  // nothing left to merge
  index.Reclaim();
  // Compares the order as well as the keys, so merging must not disturb the ranking either.
  EXPECT_EQ(before, Find("lemon"));
  EXPECT_FALSE(index.damaged());
}

TEST_F(SearchIndexTest, AFileOfAnEarlierLayoutIsReplaced) {
  // SetUp has already made a database of the current layout at this path. It has to be closed and
  // deleted before SQLite can create the older one under the same name.
  index.Close();
  std::filesystem::remove(path);
  sqlite3* old = nullptr;
  ASSERT_EQ(SQLITE_OK, ::sqlite3_open(path.c_str(), &old));
  ASSERT_EQ(SQLITE_OK,
            ::sqlite3_exec(old,
                           "CREATE TABLE docs(id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT NOT NULL UNIQUE,"
                           " url TEXT NOT NULL, title TEXT NOT NULL, stored INTEGER NOT NULL);"
                           "CREATE VIRTUAL TABLE pages USING fts5(title, body, content='', tokenize='trigram');"
                           "INSERT INTO docs VALUES(1, 'h/old', 'http://h/old', 't', 1);"
                           "INSERT INTO pages(rowid, title, body) VALUES(1, 't', 'old layout words');",
                           nullptr, nullptr, nullptr));
  ::sqlite3_close(old);
  SearchIndex again;
  // An older layout is told apart from damage: the file is replaced without being moved aside, and
  // its row is not carried over, so the index starts empty.
  EXPECT_EQ(SearchIndex::OpenResult::kReplaced, again.Open(path));
  EXPECT_EQ(0u, again.RowCount());
  EXPECT_FALSE(CacheTestTree::Exists(path + SearchIndex::kDamagedSuffix));
  // The copy is written by hand because the fixture's Put would go to its own index, which is
  // closed here.
  tree.Write("h/new", "new layout words");
  tree.Write("h/new.Hhd", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
  ASSERT_TRUE(again.Put(SearchIndex::Page{"h/new", "http://h/new", "t", "new layout words", 1}));
  EXPECT_EQ((std::vector<std::string>{"h/new"}),
            Keys(again.Candidates(SearchIndex::TermsOf("layout"), 0, 5)));
  // Closed before the third index opens the file, which must then accept it as it is and still
  // hold the one row.
  again.Close();
  SearchIndex third;  // and the new layout is kept
  EXPECT_EQ(SearchIndex::OpenResult::kOpened, third.Open(path));
  EXPECT_EQ(1u, third.RowCount());
}

TEST_F(SearchIndexTest, TheFileIsPrivateAndADamagedOneIsMovedAsideAndMadeAnew) {
  struct stat info {};
  ASSERT_EQ(0, ::stat(path.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  // The index must let go of the file before its contents are overwritten.
  index.Close();
  tree.Write(SearchIndex::kFileName, std::string(8192, 'x'));  // no database at all
  SearchIndex again;
  EXPECT_EQ(SearchIndex::OpenResult::kRebuilt, again.Open(path));
  EXPECT_TRUE(CacheTestTree::Exists(path + SearchIndex::kDamagedSuffix));
  // The bytes moved aside are unchanged, so the damaged file can still be examined.
  EXPECT_EQ(std::string(8192, 'x'), CacheTestTree::Read(path + SearchIndex::kDamagedSuffix));
  // No copy is stored in the tree for this page, and it is found all the same: the lookup needs
  // just the index.
  ASSERT_TRUE(again.Put(SearchIndex::Page{"h/a", "http://h/a", "", "works again", 1}));
  EXPECT_EQ(1u, again.Candidates(SearchIndex::TermsOf("again"), 0, 5).size());
}

// Compresses in a single call, so the output buffer has to hold the whole result; the extra 64
// bytes leave room for the gzip header and trailer on short texts. Adding 16 to the window bits of
// 15 is how zlib is asked for a gzip wrapper instead of its own. The string is cut to the bytes
// really written at the end.
std::string Gzipped(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(text.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Frames a body in pieces of 7 bytes, so that even a short one spans several chunks. Ten bytes
// become a chunk of size 7, one of size 3 and the closing chunk of size 0. Sizes are written in
// hexadecimal, as HTTP requires.
std::string Chunked(const std::string& body) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += 7) {
    const std::string piece = body.substr(at, 7);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST(StoredPageText, BodiesAreUnframedDecodedAndOnlyPagesRead) {
  // The byte E9 is é in the charsets named by the first two cases but is not valid UTF-8 here, so
  // "café" comes out only if the body was converted. The title is not part of the expected text.
  const std::string html = "<title>T</title><p>caf\xE9</p>";
  const struct {
    const char* name;
    std::string header;
    std::string body;
    bool page;
    std::string text;
  } kCases[] = {
      {"html in windows-1252", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n",
       html, true, "café"},
      {"gzip, chunked", "HTTP/1.1 200 OK\r\nContent-Type: text/html;charset=windows-1252\r\n"
                        "Transfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n",
       Chunked(Gzipped(html)), true, "café"},
      {"charset from meta", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n",
       "<meta charset=\"shift_jis\"><p>\x93\x8C\x8B\x9E</p>", true, "東京"},
      {"plain text kept whole", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", "a <b> c",
       true, "a <b> c"},
      {"an image", "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n", "<p>x</p>", false, ""},
      {"not a 200", "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n", "<p>x</p>", false,
       ""},
      {"unknown coding", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: br\r\n\r\n",
       "xx", false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // In the chunked case the framing lies around the gzip data, so it has to be taken off before
    // decompressing, and the charset is converted last.
    const std::optional<StoredPageText> page = PageTextOf(c.header, c.body);
    ASSERT_EQ(c.page, page.has_value());
    if (page) EXPECT_EQ(c.text, page->text);
  }
}

// Sets up a cache directory with the search index switched on but no CacheCare. The tests create
// that themselves, because the tree has to be filled before Start and one test starts it twice.
class SearchCareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.MakeDir("main");
    settings.SetCacheDir(tree.Path("main"));
    settings.SetSearchIndex(1);
  }
  void WritePage(const std::string& rel, const std::string& body,
                 const std::string& type = "text/html; charset=utf-8") {
    tree.Write("main/" + rel, body);
    tree.Write("main/" + rel + ".Hhd", "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n\r\n");
  }
  // Reads the index that the care thread fills, so the tests call it after WaitIdle has succeeded.
  std::vector<std::string> Find(CacheCare& care, std::string_view query) {
    return Keys(care.search().Candidates(SearchIndex::TermsOf(query), 0, 50));
  }

  CacheTestTree tree;
  ProxySettings settings;
};

TEST_F(SearchCareTest, TheStartReconcilesTheIndexWithTheTree) {
  WritePage("h.test/en.html", "<title>Fox</title><p>quick brown fox</p>");
  WritePage("h.test/ja.html", "<p>\x93\x8C\x8B\x9E\x82\xCC\x93\x56\x8B\x43</p>",
            "text/html; charset=Shift_JIS");
  WritePage("h.test/logo.png", "\x89PNG quick", "image/png");
  {
    // Lives in an inner scope so that it has stopped and released the database before the tree is
    // changed and a second one starts on the same directory.
    CacheCare care;
    care.Start(settings);
    ASSERT_TRUE(care.WaitIdle(kWait));
    ASSERT_TRUE(care.SearchActive());
    EXPECT_EQ((std::vector<std::string>{"h.test/en.html"}), Find(care, "quick"));
    // The page is stored in Shift_JIS and the query is UTF-8, so a hit means the text was
    // converted before it was indexed.
    EXPECT_EQ((std::vector<std::string>{"h.test/ja.html"}), Find(care, "東京の"));
    // The image contains the word "quick" but gets no row, because its type is not that of a page.
    EXPECT_EQ(2u, care.search().RowCount());
    care.Stop();
  }
  // Meanwhile a copy left and another came, outside this program.
  std::filesystem::remove(tree.Path("main/h.test/en.html"));
  std::filesystem::remove(tree.Path("main/h.test/en.html.Hhd"));
  WritePage("h.test/new.html", "<p>quick silver</p>");
  CacheCare care;
  care.Start(settings);
  ASSERT_TRUE(care.WaitIdle(kWait));
  EXPECT_EQ((std::vector<std::string>{"h.test/new.html"}), Find(care, "quick"));
  // The Japanese page stayed, en.html lost its row and new.html gained one. The count would be 3
  // if rows of vanished copies were kept.
  EXPECT_EQ(2u, care.search().RowCount());
  struct stat info {};
  ASSERT_EQ(0, ::stat(tree.Path(std::string("main/") + SearchIndex::kFileName).c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
}

TEST_F(SearchCareTest, ADamagedDatabaseAtStartIsRebuiltFromTheTree) {
  WritePage("h.test/a.html", "<p>rebuilt from the tree</p>");
  // Written before Start, so the care thread meets a file that is no database when it first opens
  // the index.
  tree.Write(std::string("main/") + SearchIndex::kFileName, std::string(4096, '\x7f'));
  CacheCare care;
  care.Start(settings);
  ASSERT_TRUE(care.WaitIdle(kWait));
  // Nothing in this test puts the page into the index, so the hit must come from reading the tree
  // again.
  EXPECT_EQ((std::vector<std::string>{"h.test/a.html"}), Find(care, "rebuilt"));
  EXPECT_TRUE(CacheTestTree::Exists(tree.Path(std::string("main/") + SearchIndex::kFileName) +
                                    SearchIndex::kDamagedSuffix));
}

TEST_F(SearchCareTest, SwitchedOffThereIsNoDatabase) {
  // Overrides the value from SetUp, and has to come before Start is given the settings.
  settings.SetSearchIndex(0);
  WritePage("h.test/a.html", "<p>words</p>");
  CacheCare care;
  care.Start(settings);
  // Waiting matters although nothing is indexed: a missing file means something only once the
  // thread has finished its start.
  ASSERT_TRUE(care.WaitIdle(kWait));
  EXPECT_FALSE(care.SearchActive());
  EXPECT_FALSE(CacheTestTree::Exists(tree.Path(std::string("main/") + SearchIndex::kFileName)));
}

}  // namespace
