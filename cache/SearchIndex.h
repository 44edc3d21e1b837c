#pragma once
// The full-text index of the stored pages: one SQLite database file in the
// main cache directory (kFileName, mode 0600) that can always be rebuilt
// from the tree.
//
// `docs` holds one row per indexed copy (its key, the data file path
// relative to the main cache directory; its URL, title and stored time), and
// `pages` is an FTS5 table with the trigram tokenizer over each copy's title
// and visible text, so that any three or more characters of a word find it,
// Japanese and other text without spaces included, ranked by bm25 (a title
// match weighs four times one in the text).
//
// The layout keeps the file small (about 0.4 of the text it indexes):
// `pages` records only which pages hold each trigram (detail=none: no
// positions, no columns) and keeps no copy of the text. Its content, which
// bm25 reads to count a query's trigrams in a hit, is the view `page_text`:
// the title from `docs` and the text read from the stored copy itself
// (ReadStoredPageText). A query is therefore the AND of its words'
// trigrams, which also holds a page whose trigrams are all there but not
// side by side: the caller checks each candidate against its text. Ranking
// reads each hit's copy, so only a query's newest kRankedWindow hits are
// ranked (see Candidates).
//
// A row of `pages` can only leave with the text it was made from, which
// may be gone from the disk, so a copy removed or replaced leaves `docs` at
// once and its old `pages` row becomes unreachable (every query joins
// `docs`; ids are never reused; its text in `page_text` is empty) until
// OrphanCount says a clearing is due (see CacheCare). After many pages were
// added, CompactStep merges the index's segments a bounded step at a time
// and Reclaim gives the freed pages back to the file system.
//
// A file of an earlier layout (another user_version) is removed and made
// anew at Open (kReplaced): the owner then indexes the tree again.
//
// Every statement binds its values; no text from a page or a query is ever
// part of SQL. A database the library reports damaged (SQLITE_CORRUPT,
// SQLITE_NOTADB, a failed quick check at open) is moved aside as
// kFileName + kDamagedSuffix, replacing an older one, and made anew; damaged()
// tells the owner to index the tree again.
//
// Threads: any; one mutex guards the connection, held for one statement
// (or one query's rows) at a time.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace korvane {

class SearchIndex {
 public:
  static constexpr const char* kFileName = "$$Search$$.db";
  static constexpr const char* kDamagedSuffix = ".damaged";
  static constexpr std::size_t kMaxTerms = 16;
  static constexpr std::size_t kMaxTermLength = 64;  // code points
  // The newest hits of a query that are ranked (see Candidates) are at
  // most kRankedWindow divided by the trigrams every hit holds, and at
  // least kMinRankedWindow: ranking reads each hit's stored copy and looks
  // for each of them at every character.
  static constexpr std::size_t kRankedWindow = 250;
  static constexpr std::size_t kMinRankedWindow = 25;
  // The file's layout, kept as its user_version.
  static constexpr int kLayout = 3;
  // Trigrams a word of two characters may begin for it to be looked up.
  static constexpr std::size_t kMaxTwoCharacterTrigrams = 1000;

  enum class OpenResult : int {
    kOpened = 0,   // the file was there and sound, or made new
    kRebuilt = 1,  // the file was damaged: moved aside, an empty one made
    kFailed = 2,   // no database (the folder cannot be written, no SQLite)
    kReplaced = 3, // the file was of an earlier layout: removed, an empty one made
  };

  struct Page {
    std::string key;  // data file path relative to the main cache directory
    std::string url;
    std::string title;
    std::string text;
    std::time_t stored = 0;
  };
  struct Row {
    std::string key;
    std::string url;
    std::string title;
    std::time_t stored = 0;
  };

  SearchIndex() = default;
  virtual ~SearchIndex();  // Close
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;

  // Opens (or makes) the database at `path`.
  OpenResult Open(const std::string& path);
  void Close();
  bool IsOpen() const;
  // True once a statement met a damaged file since the last Open; the owner
  // then calls Recreate and indexes everything again.
  bool damaged() const;
  // Moves the file aside and opens an empty one (the damaged case).
  OpenResult Recreate();

  // A group of Put and Remove calls as one transaction (much faster on
  // disk). Nothing happens without an open database.
  void Begin();
  void Commit();

  // Adds the page, replacing the row of the same key.
  bool Put(const Page& page);
  // The row of `key` leaves the index; true when there was one.
  bool Remove(std::string_view key);
  // Every row's key with its stored time, for the start-up reconciliation.
  std::unordered_map<std::string, std::time_t> StoredTimes() const;
  std::size_t RowCount() const;
  // Rows of `pages` that no `docs` row reaches any more.
  std::size_t OrphanCount() const;
  // Empties both tables (the owner then indexes the tree again); the way
  // orphans are cleared.
  bool Clear();

  // One bounded step of merging the index's segments into one (a few tens
  // of milliseconds); true while there is more to merge. Run after many
  // pages were added: the merged index is about a sixth smaller.
  bool CompactStep();
  // Gives the file's free pages back to the file system and empties the
  // write-ahead log.
  void Reclaim();

  // The rows whose pages hold every trigram of every term (and, for each
  // two-character term, a trigram that begins with it): the newest of them
  // (RankedWindow) best first by bm25, the older ones after them newest
  // first. Of those from `offset`,
  // at most `limit`, those whose copy is still indexed (so fewer when
  // orphans are among them). A row may hold the trigrams apart, and other
  // terms shorter than three characters are left out: the caller checks each
  // row against the text. No term left: no rows.
  // `ranked`, when given, receives how many ranked rows were looked at (less
  // than `limit`: the end of the hits).
  std::vector<Row> Candidates(const std::vector<std::string>& terms, std::size_t offset,
                              std::size_t limit, std::size_t* ranked = nullptr) const;

  // Whether some term is looked up in the index: one of three code points
  // or more, or a two-character term that begins at most
  // kMaxTwoCharacterTrigrams trigrams (none included).
  bool LooksUp(const std::vector<std::string>& terms) const;
  // Two code points, neither of them ASCII (a word of Japanese or another
  // script written without spaces): looked up as the trigrams that begin
  // with it, which every occurrence begins since each column ends in a space.
  static bool IsTwoCharacterTerm(std::string_view term);

  // How many of the newest hits of the FTS5 query `match` are ranked.
  static std::size_t RankedWindow(std::string_view match);

  // The words of a query: split at white space (the ideographic space
  // too), at most kMaxTerms of at most kMaxTermLength code points.
  static std::vector<std::string> TermsOf(std::string_view query);
  // The FTS5 query for `terms`: each distinct trigram (three code points)
  // of each term of three code points or more as one string in double
  // quotes (a quote in it doubled), so no character of it is FTS5 syntax,
  // all of them required; empty when no term is that long.
  static std::string MatchExpression(const std::vector<std::string>& terms);

 private:
  OpenResult OpenLocked(const std::string& path);
  int RegisterPageText();
  int Layout();
  int QuickCheck();
  // MatchExpression with each two-character term as the OR of the trigrams
  // that begin with it (one that begins too many is left to the caller's
  // check); empty when nothing can be looked up or no page holds a
  // two-character term.
  std::string ExpressionLocked(const std::vector<std::string>& terms) const;
  // The OR of the trigrams that begin with `term`; empty, with `none` set
  // when the index has none.
  std::string TwoCharacterTermLocked(std::string_view term, bool& none) const;
  // The id of the `size`-th newest hit of `match`, 0 when there are fewer.
  std::int64_t WindowFloorLocked(const std::string& match, std::size_t size) const;
  // Hit ids from `offset`, at most `limit`: those of the window (id >=
  // floor) by bm25, or the older ones (id < floor) newest first.
  std::vector<std::int64_t> IdsLocked(const std::string& match, bool inWindow, std::int64_t floor,
                                      std::size_t offset, std::size_t limit) const;
  // The text of the stored copy `key` for the view page_text (an SQL
  // function; called with mutex_ held by the statement's caller).
  std::string StoredText(std::string_view key) const;
  void CloseLocked();
  // Notes damage from a result code of the library.
  void Check(int code) const;

  mutable std::mutex mutex_;
  // guarded by mutex_:
  sqlite3* db_ = nullptr;
  std::string path_;
  std::string dir_;  // the folder of path_, with a trailing '/'
  mutable bool damaged_ = false;
};

}  // namespace korvane
