#pragma once
// The full-text index of the stored pages: one SQLite database file in the
// main cache directory (kFileName, mode 0600) that can always be rebuilt
// from the tree.
//
// Two tables: `docs` holds one row per indexed copy (its key, the data file
// path relative to the main cache directory; its URL, title and stored
// time), and `pages` is an FTS5 table with the trigram tokenizer over each
// copy's title and visible text, so that any three or more characters of a
// word find it, Japanese and other text without spaces included, ranked by
// bm25 (a title match weighs four times one in the text). `pages` keeps no
// copy of the text (content=''): the copy itself is on disk, and the search
// page reads it for the snippet. A row of such a table can only leave with
// the text it was made from, so a copy removed or replaced leaves `docs` at
// once and its old `pages` row becomes unreachable (every query joins
// `docs`; ids are never reused) until OrphanCount says a clearing is due
// (see CacheCare).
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
  // Pages a word may be in for its query to be ranked (see Candidates).
  static constexpr std::size_t kRankedWindow = 5000;

  enum class OpenResult : int {
    kOpened = 0,   // the file was there and sound, or made new
    kRebuilt = 1,  // the file was damaged: moved aside, an empty one made
    kFailed = 2,   // no database (the folder cannot be written, no SQLite)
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

  // The rows whose pages hold every term, best first by bm25, or newest
  // first when a term is in more than kRankedWindow pages (ranking those
  // would read them all): of the
  // index's ranked rows from `offset`, at most `limit`, those whose copy is
  // still indexed (so fewer when orphans are among them). Terms shorter than three characters are left out (the
  // caller checks them against the text); none left: no rows.
  // `ranked`, when given, receives how many ranked rows were looked at (less
  // than `limit`: the end of the hits).
  std::vector<Row> Candidates(const std::vector<std::string>& terms, std::size_t offset,
                              std::size_t limit, std::size_t* ranked = nullptr) const;

  // The words of a query: split at white space (the ideographic space
  // too), at most kMaxTerms of at most kMaxTermLength code points.
  static std::vector<std::string> TermsOf(std::string_view query);
  // The FTS5 query for `terms`: each distinct term of three code points or
  // more as one string in double quotes (a quote in it doubled), so no
  // character of it is FTS5 syntax; empty when no term is that long.
  static std::string MatchExpression(const std::vector<std::string>& terms);

 private:
  OpenResult OpenLocked(const std::string& path);
  bool Prepare();
  void CloseLocked();
  // Notes damage from a result code of the library.
  void Check(int code) const;

  mutable std::mutex mutex_;
  // guarded by mutex_:
  sqlite3* db_ = nullptr;
  std::string path_;
  mutable bool damaged_ = false;
};

}  // namespace korvane
