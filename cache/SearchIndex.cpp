#include "cache/SearchIndex.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_set>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cache/StoredPageText.h"

namespace korvane {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS docs(id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT NOT NULL UNIQUE,"
    " url TEXT NOT NULL, title TEXT NOT NULL, stored INTEGER NOT NULL);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS pages USING fts5(title, body, content='page_text',"
    " content_rowid='id', tokenize='trigram', detail=none);"
    // Every row of pages has a size row, so every id the index yields finds
    // its content here; an orphan's is empty.
    "CREATE VIEW IF NOT EXISTS page_text AS SELECT s.id AS id, coalesce(d.title, '') AS title,"
    " coalesce(korvane_page_text(d.key), '') AS body FROM pages_docsize AS s"
    " LEFT JOIN docs AS d ON d.id = s.id;"
    // A title match weighs four times one in the text.
    "INSERT INTO pages(pages, rank) VALUES('rank', 'bm25(4.0, 1.0)');";

// Pages of the index merged by one CompactStep.
constexpr int kMergeStepPages = 500;

// One prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (db != nullptr) code_ = ::sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { ::sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  int code() const { return code_; }
  void Bind(int i, std::string_view text) {
    ::sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int i, std::int64_t value) { ::sqlite3_bind_int64(stmt_, i, value); }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() {
    if (stmt_ == nullptr) return code_ == SQLITE_OK ? SQLITE_ERROR : code_;
    code_ = ::sqlite3_step(stmt_);
    return code_;
  }
  std::string Text(int column) const {
    const unsigned char* text = ::sqlite3_column_text(stmt_, column);
    return text == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(text),
                                         static_cast<std::size_t>(::sqlite3_column_bytes(stmt_, column)));
  }
  std::int64_t Int(int column) const { return ::sqlite3_column_int64(stmt_, column); }
  // Ready to be stepped again with new values.
  void Reset() {
    if (stmt_ != nullptr) ::sqlite3_reset(stmt_);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int code_ = SQLITE_OK;
};

// Layout's answer for a file made by an earlier version of this index.
constexpr int kEarlierLayout = -1;

bool IsDamage(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The byte length of the UTF-8 sequence that begins with `lead`.
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 6) return 2;
  if ((lead >> 4) == 14) return 3;
  if ((lead >> 3) == 30) return 4;
  return 1;
}

// `text` as one FTS5 string: in double quotes, a quote in it doubled.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

std::vector<std::string_view> CodePoints(std::string_view text) {
  std::vector<std::string_view> points;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = std::min(SequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
    points.push_back(text.substr(i, n));
    i += n;
  }
  return points;
}

}  // namespace

SearchIndex::~SearchIndex() { Close(); }

SearchIndex::OpenResult SearchIndex::Open(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  CloseLocked();
  path_ = path;
  dir_ = path.substr(0, path.rfind('/') + 1);
  const OpenResult result = OpenLocked(path);
  if (result != OpenResult::kRebuilt && result != OpenResult::kReplaced) return result;
  CloseLocked();
  if (result == OpenResult::kRebuilt) {
    std::rename(path.c_str(), (path + kDamagedSuffix).c_str());
  } else {
    ::unlink(path.c_str());  // an earlier layout: nothing in it the tree cannot give again
  }
  for (const char* side : {"-wal", "-shm", "-journal"}) ::unlink((path + side).c_str());
  const OpenResult fresh = OpenLocked(path);
  return fresh == OpenResult::kOpened ? result : OpenResult::kFailed;
}

SearchIndex::OpenResult SearchIndex::Recreate() {
  std::string path;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    path = path_;
    CloseLocked();
    std::rename(path.c_str(), (path + kDamagedSuffix).c_str());
    for (const char* side : {"-wal", "-shm", "-journal"}) ::unlink((path + side).c_str());
  }
  const OpenResult result = Open(path);
  return result == OpenResult::kFailed ? result : OpenResult::kRebuilt;
}

// kOpened, kFailed, kReplaced for a file of an earlier layout, or kRebuilt
// when the file is damaged (the caller moves it).
SearchIndex::OpenResult SearchIndex::OpenLocked(const std::string& path) {
  damaged_ = false;
  // Made with 0600 before the library sees it: the index holds what was read.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return OpenResult::kFailed;
  ::fchmod(fd, 0600);
  ::close(fd);
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  int code = ::sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (code == SQLITE_OK) code = RegisterPageText();
  if (code == SQLITE_OK) {
    ::sqlite3_busy_timeout(db_, 2000);
    code = Layout();
  }
  if (code == kEarlierLayout) {
    CloseLocked();
    return OpenResult::kReplaced;
  }
  if (code == SQLITE_OK) code = QuickCheck();
  if (code != SQLITE_OK) {
    CloseLocked();
    // A file that is no database, or whose schema cannot be made, is damaged.
    return code == SQLITE_CANTOPEN || code == SQLITE_READONLY || code == SQLITE_IOERR ||
                   code == SQLITE_FULL
               ? OpenResult::kFailed
               : OpenResult::kRebuilt;
  }
  return OpenResult::kOpened;
}

int SearchIndex::RegisterPageText() {
  auto call = [](sqlite3_context* context, int, sqlite3_value** values) {
    const auto* self = static_cast<const SearchIndex*>(::sqlite3_user_data(context));
    const unsigned char* key = ::sqlite3_value_text(values[0]);
    if (key == nullptr) return ::sqlite3_result_null(context);
    const std::string text = self->StoredText(std::string_view(
        reinterpret_cast<const char*>(key), static_cast<std::size_t>(::sqlite3_value_bytes(values[0]))));
    ::sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  };
  // Innocuous: it reads only copies below the cache folder (StoredText).
  return ::sqlite3_create_function_v2(db_, "korvane_page_text", 1, SQLITE_UTF8 | SQLITE_INNOCUOUS,
                                      this, call, nullptr, nullptr, nullptr);
}

// SQLITE_OK with the schema in place, kEarlierLayout, or the library's error.
int SearchIndex::Layout() {
  bool fresh = false;
  {
    // Finalized before the pragmas below: a statement still reading keeps a
    // transaction open, and the journal mode cannot change inside one.
    Statement version(db_, "SELECT (SELECT count(*) FROM sqlite_master), "
                           "(SELECT user_version FROM pragma_user_version)");
    const int code = version.Step();
    if (code != SQLITE_ROW) return code;
    fresh = version.Int(0) == 0;
    if (!fresh && version.Int(1) != kLayout) return kEarlierLayout;
  }
  int code = SQLITE_OK;
  // Free pages (those a merge of the index leaves) can be given back without
  // rewriting the whole file; it must be chosen before the first table.
  if (fresh) code = ::sqlite3_exec(db_, "PRAGMA auto_vacuum=INCREMENTAL", nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) {
    code = ::sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                               " PRAGMA journal_size_limit=4194304;",
                          nullptr, nullptr, nullptr);
  }
  if (code == SQLITE_OK) code = ::sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) {
    // The index's trigrams, for words of two characters; in this connection only.
    code = ::sqlite3_exec(db_, "CREATE VIRTUAL TABLE IF NOT EXISTS temp.page_terms"
                               " USING fts5vocab(main, pages, row)",
                          nullptr, nullptr, nullptr);
  }
  if (code == SQLITE_OK && fresh) {
    const std::string set = "PRAGMA user_version=" + std::to_string(kLayout);
    code = ::sqlite3_exec(db_, set.c_str(), nullptr, nullptr, nullptr);
  }
  return code;
}

int SearchIndex::QuickCheck() {
  Statement check(db_, "PRAGMA quick_check");
  int code = check.Step();
  if (code == SQLITE_ROW && check.Text(0) != "ok") code = SQLITE_CORRUPT;
  return code == SQLITE_ROW ? SQLITE_OK : code;
}

std::string SearchIndex::StoredText(std::string_view key) const {
  // Keys are relative paths below the cache folder; anything else is no copy.
  const bool below = !key.empty() && key.front() != '/' && !key.starts_with("../") &&
                     key.find("/../") == std::string_view::npos && !key.ends_with("/..") &&
                     key != ".." && key.find('\0') == std::string_view::npos;
  if (!below) return {};
  std::optional<StoredPageText> page = ReadStoredPageText(dir_ + std::string(key));
  return page ? std::move(page->text) : std::string();
}

void SearchIndex::Close() {
  std::lock_guard<std::mutex> hold(mutex_);
  CloseLocked();
}

void SearchIndex::CloseLocked() {
  if (db_ != nullptr) ::sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool SearchIndex::IsOpen() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return db_ != nullptr;
}

bool SearchIndex::damaged() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return damaged_;
}

void SearchIndex::Check(int code) const {
  if (IsDamage(code)) damaged_ = true;
}

void SearchIndex::Begin() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (db_ != nullptr) Check(::sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr));
}

void SearchIndex::Commit() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (db_ != nullptr) Check(::sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr));
}

bool SearchIndex::Put(const Page& page) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (db_ == nullptr) return false;
  {
    Statement drop(db_, "DELETE FROM docs WHERE key = ?1");
    drop.Bind(1, page.key);
    const int code = drop.Step();
    Check(code);
    if (code != SQLITE_DONE) return false;
  }
  Statement doc(db_, "INSERT INTO docs(key, url, title, stored) VALUES(?1, ?2, ?3, ?4)");
  doc.Bind(1, page.key);
  doc.Bind(2, page.url);
  doc.Bind(3, page.title);
  doc.Bind(4, static_cast<std::int64_t>(page.stored));
  int code = doc.Step();
  Check(code);
  if (code != SQLITE_DONE) return false;
  const std::int64_t id = ::sqlite3_last_insert_rowid(db_);
  // Each column ends in a space, so that a word of two characters at its
  // end still begins a trigram (see TwoCharacterTerm).
  Statement text(db_, "INSERT INTO pages(rowid, title, body) VALUES(?1, ?2, ?3)");
  text.Bind(1, id);
  text.Bind(2, page.title + ' ');
  text.Bind(3, page.text + ' ');
  code = text.Step();
  Check(code);
  return code == SQLITE_DONE;
}

bool SearchIndex::Remove(std::string_view key) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (db_ == nullptr) return false;
  Statement drop(db_, "DELETE FROM docs WHERE key = ?1");
  drop.Bind(1, key);
  const int code = drop.Step();
  Check(code);
  return code == SQLITE_DONE && ::sqlite3_changes(db_) > 0;
}

std::unordered_map<std::string, std::time_t> SearchIndex::StoredTimes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::unordered_map<std::string, std::time_t> times;
  Statement rows(db_, "SELECT key, stored FROM docs");
  int code = SQLITE_DONE;
  while ((code = rows.Step()) == SQLITE_ROW) {
    times.emplace(rows.Text(0), static_cast<std::time_t>(rows.Int(1)));
  }
  Check(code);
  return times;
}

std::size_t SearchIndex::RowCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  Statement count(db_, "SELECT count(*) FROM docs");
  const int code = count.Step();
  Check(code);
  return code == SQLITE_ROW ? static_cast<std::size_t>(count.Int(0)) : 0;
}

std::size_t SearchIndex::OrphanCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  Statement count(db_,
                  "SELECT (SELECT count(*) FROM pages_docsize) - (SELECT count(*) FROM docs)");
  const int code = count.Step();
  Check(code);
  return code == SQLITE_ROW && count.Int(0) > 0 ? static_cast<std::size_t>(count.Int(0)) : 0;
}

bool SearchIndex::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (db_ == nullptr) return false;
  const int code = ::sqlite3_exec(
      db_, "DELETE FROM docs; INSERT INTO pages(pages) VALUES('delete-all');", nullptr, nullptr,
      nullptr);
  Check(code);
  return code == SQLITE_OK;
}

bool SearchIndex::CompactStep() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (db_ == nullptr) return false;
  // A negative page count merges every segment, as 'optimize' does, that
  // many pages a call; a call that merged nothing changes fewer than 2 rows.
  Statement merge(db_, "INSERT INTO pages(pages, rank) VALUES('merge', ?1)");
  merge.Bind(1, static_cast<std::int64_t>(-kMergeStepPages));
  const int before = ::sqlite3_total_changes(db_);
  const int code = merge.Step();
  Check(code);
  return code == SQLITE_DONE && ::sqlite3_total_changes(db_) - before >= 2;
}

void SearchIndex::Reclaim() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (db_ == nullptr) return;
  Check(::sqlite3_exec(db_, "PRAGMA incremental_vacuum; PRAGMA wal_checkpoint(TRUNCATE);", nullptr,
                       nullptr, nullptr));
}

std::size_t SearchIndex::RankedWindow(std::string_view match) {
  // Every phrase is one quoted string; those of a two-character term's OR
  // are few in any one page, which is what the cost depends on.
  std::size_t phrases = 0;
  std::size_t groups = 0;
  bool inOr = false;
  bool quoted = false;
  for (std::size_t i = 0; i < match.size(); ++i) {
    const char c = match[i];
    if (c == '"' && quoted && i + 1 < match.size() && match[i + 1] == '"') {
      ++i;  // a doubled quote inside a string
    } else if (c == '"') {
      quoted = !quoted;
      if (quoted && !inOr) ++phrases;
    } else if (!quoted && c == '(') {
      inOr = true;
      ++groups;
    } else if (!quoted && c == ')') {
      inOr = false;
    }
  }
  return std::max(kMinRankedWindow, kRankedWindow / std::max<std::size_t>(1, phrases + groups));
}

std::int64_t SearchIndex::WindowFloorLocked(const std::string& match, std::size_t size) const {
  Statement window(db_, "SELECT rowid FROM pages WHERE pages MATCH ?1 ORDER BY rowid DESC"
                        " LIMIT 1 OFFSET ?2");
  window.Bind(1, match);
  window.Bind(2, static_cast<std::int64_t>(size - 1));
  const int code = window.Step();
  Check(code);
  return code == SQLITE_ROW ? window.Int(0) : 0;
}

std::vector<std::int64_t> SearchIndex::IdsLocked(const std::string& match, bool inWindow,
                                                 std::int64_t floor, std::size_t offset,
                                                 std::size_t limit) const {
  // Inside the FTS table alone (its rank is bm25 with the title's weight,
  // set with the schema); only the rows shown are looked up in docs.
  Statement query(db_, inWindow ? "SELECT rowid FROM pages WHERE pages MATCH ?1 AND rowid >= ?4"
                                  " ORDER BY rank LIMIT ?2 OFFSET ?3"
                                : "SELECT rowid FROM pages WHERE pages MATCH ?1 AND rowid < ?4"
                                  " ORDER BY rowid DESC LIMIT ?2 OFFSET ?3");
  query.Bind(1, match);
  query.Bind(2, static_cast<std::int64_t>(limit));
  query.Bind(3, static_cast<std::int64_t>(offset));
  query.Bind(4, floor);
  std::vector<std::int64_t> ids;
  int code = SQLITE_DONE;
  while ((code = query.Step()) == SQLITE_ROW) ids.push_back(query.Int(0));
  Check(code);
  return ids;
}

std::vector<SearchIndex::Row> SearchIndex::Candidates(const std::vector<std::string>& terms,
                                                      std::size_t offset, std::size_t limit,
                                                      std::size_t* ranked) const {
  std::vector<Row> rows;
  if (ranked != nullptr) *ranked = 0;
  if (limit == 0) return rows;
  std::lock_guard<std::mutex> hold(mutex_);
  const std::string match = ExpressionLocked(terms);
  if (match.empty()) return rows;
  // bm25 counts a query's trigrams in each hit by reading the hit's text,
  // that is its stored copy (page_text), and looking for every trigram at
  // every character: 40 us a hit and about 80 more for each trigram of the
  // query in 4.5 KB of text. So only the newest hits are ranked, as many as
  // RankedWindow allows for the query, and the older ones follow them newest
  // first; finding where the window ends needs page ids alone.
  const std::size_t window = RankedWindow(match);
  const std::int64_t floor = WindowFloorLocked(match, window);
  std::vector<std::int64_t> ids;
  if (floor == 0 || offset < window) ids = IdsLocked(match, true, floor, offset, limit);
  if (floor > 0 && ids.size() < limit) {
    const std::size_t older = offset > window ? offset - window : 0;
    for (std::int64_t id : IdsLocked(match, false, floor, older, limit - ids.size())) ids.push_back(id);
  }
  if (ranked != nullptr) *ranked = ids.size();
  Statement doc(db_, "SELECT key, url, title, stored FROM docs WHERE id = ?1");
  for (const std::int64_t id : ids) {
    doc.Reset();
    doc.Bind(1, id);
    const int code = doc.Step();
    Check(code);
    if (code == SQLITE_ROW) {
      rows.push_back(Row{doc.Text(0), doc.Text(1), doc.Text(2), static_cast<std::time_t>(doc.Int(3))});
    }
  }
  return rows;
}

bool SearchIndex::IsTwoCharacterTerm(std::string_view term) {
  const std::vector<std::string_view> points = CodePoints(term);
  return points.size() == 2 && points[0].size() > 1 && points[1].size() > 1;
}

bool SearchIndex::LooksUp(const std::vector<std::string>& terms) const {
  if (!MatchExpression(terms).empty()) return true;
  std::lock_guard<std::mutex> hold(mutex_);
  if (db_ == nullptr) return false;
  for (const std::string& term : terms) {
    bool none = false;
    if (IsTwoCharacterTerm(term) && (!TwoCharacterTermLocked(term, none).empty() || none)) return true;
  }
  return false;
}

std::string SearchIndex::TwoCharacterTermLocked(std::string_view term, bool& none) const {
  none = false;
  // The trigrams that begin with the term, in byte order: from the term up
  // to the term followed by the last code point.
  Statement found(db_, "SELECT term FROM temp.page_terms WHERE term >= ?1 AND term < ?2 LIMIT ?3");
  found.Bind(1, term);
  found.Bind(2, std::string(term) + "\xF4\x8F\xBF\xBF");
  found.Bind(3, static_cast<std::int64_t>(kMaxTwoCharacterTrigrams + 1));
  std::vector<std::string> trigrams;
  int code = SQLITE_DONE;
  while ((code = found.Step()) == SQLITE_ROW) trigrams.push_back(found.Text(0));
  Check(code);
  none = code == SQLITE_DONE && trigrams.empty();
  // Too many to ask for at once: the term is only checked against the text.
  if (trigrams.empty() || trigrams.size() > kMaxTwoCharacterTrigrams) return {};
  std::string any = "(";
  for (const std::string& trigram : trigrams) {
    if (any.size() > 1) any += " OR ";
    any += Quoted(trigram);
  }
  return any + ")";
}

std::string SearchIndex::ExpressionLocked(const std::vector<std::string>& terms) const {
  std::string expression = MatchExpression(terms);
  std::unordered_set<std::string> seen;
  for (const std::string& term : terms) {
    if (!IsTwoCharacterTerm(term) || !seen.insert(term).second) continue;
    bool none = false;
    const std::string any = TwoCharacterTermLocked(term, none);
    if (none) return {};  // no page holds it
    if (any.empty()) continue;
    if (!expression.empty()) expression += ' ';
    expression += any;
  }
  return expression;
}

std::vector<std::string> SearchIndex::TermsOf(std::string_view query) {
  std::vector<std::string> terms;
  std::string current;
  std::size_t points = 0;
  auto flush = [&] {
    if (!current.empty() && terms.size() < kMaxTerms) terms.push_back(current);
    current.clear();
    points = 0;
  };
  for (std::string_view point : CodePoints(query)) {
    const bool blank = point == " " || point == "\t" || point == "\n" || point == "\r" ||
                       point == "\xE3\x80\x80";  // U+3000
    if (blank) {
      flush();
    } else if (points < kMaxTermLength) {
      current.append(point);
      ++points;
    }
  }
  flush();
  return terms;
}

std::string SearchIndex::MatchExpression(const std::vector<std::string>& terms) {
  std::string expression;
  std::unordered_set<std::string> seen;
  for (const std::string& term : terms) {
    const std::vector<std::string_view> points = CodePoints(term);
    for (std::size_t i = 0; i + 3 <= points.size(); ++i) {
      const std::size_t begin = static_cast<std::size_t>(points[i].data() - term.data());
      const std::size_t end = static_cast<std::size_t>(points[i + 2].data() - term.data()) + points[i + 2].size();
      std::string trigram = term.substr(begin, end - begin);
      if (!seen.insert(trigram).second) continue;
      if (!expression.empty()) expression += ' ';  // FTS5's implicit AND
      expression += Quoted(trigram);
    }
  }
  return expression;
}

}  // namespace korvane
