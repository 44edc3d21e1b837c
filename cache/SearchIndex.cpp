#include "cache/SearchIndex.h"

#include <cstdio>
#include <unordered_set>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS docs(id INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT NOT NULL UNIQUE,"
    " url TEXT NOT NULL, title TEXT NOT NULL, stored INTEGER NOT NULL);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS pages USING fts5(title, body, content='',"
    " tokenize='trigram');"
    // A title match weighs four times one in the text.
    "INSERT INTO pages(pages, rank) VALUES('rank', 'bm25(4.0, 1.0)');";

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

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int code_ = SQLITE_OK;
};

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
  const OpenResult result = OpenLocked(path);
  if (result != OpenResult::kRebuilt) return result;
  CloseLocked();
  std::rename(path.c_str(), (path + kDamagedSuffix).c_str());
  for (const char* side : {"-wal", "-shm", "-journal"}) ::unlink((path + side).c_str());
  const OpenResult fresh = OpenLocked(path);
  return fresh == OpenResult::kOpened ? OpenResult::kRebuilt : OpenResult::kFailed;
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

// kOpened, kFailed, or kRebuilt when the file is damaged (the caller moves it).
SearchIndex::OpenResult SearchIndex::OpenLocked(const std::string& path) {
  damaged_ = false;
  // Made with 0600 before the library sees it: the index holds what was read.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return OpenResult::kFailed;
  ::fchmod(fd, 0600);
  ::close(fd);
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  int code = ::sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (code != SQLITE_OK) {
    CloseLocked();
    return IsDamage(code) ? OpenResult::kRebuilt : OpenResult::kFailed;
  }
  ::sqlite3_busy_timeout(db_, 2000);
  code = ::sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr,
                        nullptr, nullptr);
  if (code == SQLITE_OK) code = ::sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) {
    Statement check(db_, "PRAGMA quick_check");
    code = check.Step();
    if (code == SQLITE_ROW && check.Text(0) != "ok") code = SQLITE_CORRUPT;
    if (code == SQLITE_ROW) code = SQLITE_OK;
  }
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
  Statement text(db_, "INSERT INTO pages(rowid, title, body) VALUES(?1, ?2, ?3)");
  text.Bind(1, id);
  text.Bind(2, page.title);
  text.Bind(3, page.text);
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

std::vector<SearchIndex::Row> SearchIndex::Candidates(const std::vector<std::string>& terms,
                                                      std::size_t offset, std::size_t limit,
                                                      std::size_t* ranked) const {
  std::vector<Row> rows;
  if (ranked != nullptr) *ranked = 0;
  const std::string match = MatchExpression(terms);
  if (match.empty() || limit == 0) return rows;
  std::lock_guard<std::mutex> hold(mutex_);
  int code = SQLITE_DONE;
  // bm25 weighs each word by how few pages hold it, and learns that by
  // reading every page that holds it: for a word in nearly every one of
  // 100 000 pages, a third of a second. A query with a word in more than
  // kRankedWindow pages is shown newest first instead; finding that out
  // needs page ids alone.
  bool byRank = true;
  for (const std::string& term : terms) {
    const std::string one = MatchExpression({term});
    if (one.empty()) continue;
    Statement window(db_, "SELECT rowid FROM pages WHERE pages MATCH ?1 LIMIT 1 OFFSET ?2");
    window.Bind(1, one);
    window.Bind(2, static_cast<std::int64_t>(kRankedWindow));
    code = window.Step();
    Check(code);
    if (code == SQLITE_ROW) byRank = false;
  }
  // Inside the FTS table alone (its rank is bm25 with the title's weight,
  // set with the schema); only the rows shown are looked up in docs. A row
  // no docs row reaches any more is passed over.
  Statement query(db_, byRank ? "SELECT rowid FROM pages WHERE pages MATCH ?1"
                                " ORDER BY rank LIMIT ?2 OFFSET ?3"
                              : "SELECT rowid FROM pages WHERE pages MATCH ?1"
                                " ORDER BY rowid DESC LIMIT ?2 OFFSET ?3");
  query.Bind(1, match);
  query.Bind(2, static_cast<std::int64_t>(limit));
  query.Bind(3, static_cast<std::int64_t>(offset));
  std::vector<std::int64_t> ids;
  while ((code = query.Step()) == SQLITE_ROW) ids.push_back(query.Int(0));
  Check(code);
  if (ranked != nullptr) *ranked = ids.size();
  for (const std::int64_t id : ids) {
    Statement doc(db_, "SELECT key, url, title, stored FROM docs WHERE id = ?1");
    doc.Bind(1, id);
    code = doc.Step();
    Check(code);
    if (code == SQLITE_ROW) {
      rows.push_back(Row{doc.Text(0), doc.Text(1), doc.Text(2), static_cast<std::time_t>(doc.Int(3))});
    }
  }
  return rows;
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
    if (CodePoints(term).size() < 3 || !seen.insert(term).second) continue;
    if (!expression.empty()) expression += ' ';  // FTS5's implicit AND
    expression += '"';
    for (char c : term) {
      if (c == '"') expression += '"';
      expression += c;
    }
    expression += '"';
  }
  return expression;
}

}  // namespace korvane
