#include "cache/CacheCare.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/AsciiCase.h"
#include "cache/CacheEntry.h"
#include "cache/CacheStore.h"
#include "cache/StoreQueue.h"
#include "cache/StoredPageText.h"
#include "config/ProxySettings.h"
#include "http/PercentDecode.h"
#include "log/LogView.h"

namespace korvane {

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
// Search jobs per transaction; a search waits for at most one of them.
constexpr std::size_t kSearchBatch = 32;
// Orphaned rows cleared (everything indexed anew) when they outnumber the
// live rows by this many.
constexpr std::size_t kOrphanSlack = 1000;
// Pages added before the search index's segments are merged: at least this
// many, and at least a tenth of the rows of the last merge (a merge rewrites
// the index, so it costs at most about ten times what was added).
constexpr std::size_t kCompactAfter = 1000;
// Walks of one eviction run at most: a later one is needed only when copies
// a reader held or a hit used since the walk had to be skipped.
constexpr int kEvictRounds = 4;

// The strict comparison rejects a name that is nothing but the suffix, which would leave an empty
// data name.
bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// An empty path stays empty; adding the slash would turn "not configured" into the root directory.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

using CopyVisitor = std::function<void(CacheIndex::Copy&&)>;

// The size of the plain file `name` in the directory `dirFd` (links not
// followed), -1 when there is none; its time in `mtime` when asked.
std::int64_t PlainFileSize(int dirFd, const std::string& name, std::time_t* mtime = nullptr) {
  struct stat info {};
  if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
    return -1;
  if (mtime != nullptr) *mtime = info.st_mtime;
  return static_cast<std::int64_t>(info.st_size);
}

// Whether the entry `e` of the directory `dirFd` is a directory (links not
// followed).
bool IsSubdirectory(int dirFd, const dirent& e) {
  if (e.d_type != DT_UNKNOWN) return e.d_type == DT_DIR;
  struct stat info {};
  return ::fstatat(dirFd, e.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// The copy whose header file `header` sits in the directory `dirFd`, when
// its data file is there too: its data, header and side files' bytes and
// the header's time.
std::optional<CacheIndex::Copy> CopyOfHeader(int dirFd, std::string_view header,
                                             const std::string& rel) {
  const std::string_view headerSuffix = CacheEntry::kHeaderSuffix;
  const std::string data(header.substr(0, header.size() - headerSuffix.size()));
  std::time_t mtime = 0;
  const std::int64_t headerBytes = PlainFileSize(dirFd, std::string(header), &mtime);
  if (headerBytes < 0) return std::nullopt;
  std::int64_t bytes = PlainFileSize(dirFd, data);
  if (bytes < 0) return std::nullopt;  // a header without its data is no copy
  bytes += headerBytes;
  for (const char* suffix : kStoredCopySideSuffixes) {
    const std::int64_t side = PlainFileSize(dirFd, data + suffix);
    if (side > 0) bytes += side;
  }
  return CacheIndex::Copy{rel + data, bytes, mtime};
}

// One directory level of the walk: `fd` is open on it, `rel` is its path
// relative to the main directory ("" or "host/dir/"); `visit` receives each
// copy found here and below. Symbolic links are not followed; what they lead
// to is not this tree. Each copy is looked up by its header file's name as
// the listing goes, so a level of many files costs no memory for their names.
void WalkLevel(int fd, const std::string& rel, const CopyVisitor& visit, const bool& stop,
               std::mutex& stopLock) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  std::vector<std::string> subdirs;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (EndsWith(name, CacheEntry::kHeaderSuffix)) {
      std::optional<CacheIndex::Copy> copy = CopyOfHeader(::dirfd(dir), name, rel);
      if (copy) {
        visit(std::move(*copy));
        continue;
      }
    }
    // A folder's name may end as a header file's does (a URL's "/v.Hhd/").
    if (IsSubdirectory(::dirfd(dir), *e)) subdirs.emplace_back(name);
  }
  for (const std::string& sub : subdirs) {
    {
      std::lock_guard<std::mutex> hold(stopLock);
      if (stop) break;
    }
    int subFd = ::openat(::dirfd(dir), sub.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (subFd >= 0) WalkLevel(subFd, rel + sub + "/", visit, stop, stopLock);
  }
  ::closedir(dir);
}

// The directory levels of `rel` ("host/dir/") opened one by one below the
// directory `root` without following links; -1 when one is missing or is no
// plain name (empty, "." or "..": the listing never leaves the tree).
int OpenLevels(const std::string& root, std::string_view rel) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0 && !rel.empty()) {
    const std::size_t slash = rel.find('/');
    const std::string level(rel.substr(0, slash));
    rel.remove_prefix(slash == std::string_view::npos ? rel.size() : slash + 1);
    int next = -1;
    if (!level.empty() && level != "." && level != "..") {
      next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    ::close(fd);
    fd = next;
  }
  return fd;
}

// Eviction's pick: the least recently used copies whose bytes just reach
// `need`, gathered from a walk with the index's stamps. A heap with the most
// recent on top drops a candidate as soon as the others reach `need`
// without it, so it holds no more names than the run removes.
class EvictionPick {
 public:
  struct Candidate {
    std::uint32_t stamp;
    std::int64_t bytes;
    std::string key;
  };
  explicit EvictionPick(std::int64_t need) : need_(need) {}

  void Offer(std::uint32_t stamp, std::int64_t bytes, std::string key) {
    heap_.push_back(Candidate{stamp, bytes, std::move(key)});
    std::push_heap(heap_.begin(), heap_.end(), MoreRecentLast);
    held_ += bytes;
    while (!heap_.empty() && held_ - heap_.front().bytes >= need_) {
      held_ -= heap_.front().bytes;
      std::pop_heap(heap_.begin(), heap_.end(), MoreRecentLast);
      heap_.pop_back();
    }
  }
  // The candidates, the least recent first.
  std::vector<Candidate> Take() {
    std::sort_heap(heap_.begin(), heap_.end(), MoreRecentLast);
    return std::move(heap_);
  }

 private:
  static bool MoreRecentLast(const Candidate& a, const Candidate& b) { return a.stamp < b.stamp; }
  const std::int64_t need_;
  std::int64_t held_ = 0;
  std::vector<Candidate> heap_;
};

}  // namespace

CacheCare::~CacheCare() { Stop(); }

void CacheCare::Start(ProxySettings& settings) {
  const std::string dir = WithSlash(settings.GetCacheDir());
  // Read before the care's lock is taken (the queue has a lock of its own);
  // a second Start finds the queue open and leaves it.
  if (!dir.empty() && settings.GetFetchQueue() != 0 && !fetchQueue_.IsOpen()) {
    fetchQueue_.Open(FetchQueue::FileFor(settings.GetProfilePath()));
  }
  std::lock_guard<std::mutex> hold(mutex_);
  if (thread_.joinable() || dir.empty() || caredDir_.load() != nullptr) return;
  settings_ = &settings;
  startedDir_ = dir;
  caredDir_ = &startedDir_;
  cacheDir_ = dir;
  stop_ = false;
  walking_ = true;
  searchOn_ = settings.GetSearchIndex() != 0;
  thread_ = std::thread([this, dir] { Run(dir); });
}

void CacheCare::Stop() {
  // Copies still being stored behind their answers are noted here.
  GetStoreQueue().WaitIdle();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    walking_ = false;
    evicting_ = false;
    evictPending_ = false;
    indexing_ = false;
    searchJobs_.clear();
  }
  search_.Close();
  fetchQueue_.Close();
}

std::string CacheCare::Directory() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return cacheDir_;
}

void CacheCare::Run(std::string cacheDir) {
  WalkNow(cacheDir);
  // Temporary files of stores a crash ended; a running store keeps its lock
  // and is skipped.
  RemoveStaleStoreFiles(cacheDir);
  if (searchOn_.load()) OpenSearch(cacheDir);
  std::unique_lock<std::mutex> hold(mutex_);
  walking_ = false;
  changed_.notify_all();
  for (;;) {
    changed_.wait(hold, [this] { return stop_ || evictPending_ || !searchJobs_.empty(); });
    if (stop_) return;
    if (!evictPending_) {
      RunSearchJobs(hold);
      if (addedSinceCompact_ >= compactAfter_ && searchJobs_.empty()) CompactSearch(hold);
      continue;
    }
    evictPending_ = false;
    evicting_ = true;
    hold.unlock();
    ProxySettings* settings = settings_.load();
    const int limitMB = settings != nullptr ? settings->GetCacheLimitMB() : 0;
    if (limitMB > 0) EvictNow(cacheDir, limitMB * kMiB);
    hold.lock();
    evicting_ = false;
    changed_.notify_all();
  }
}

CacheCare::WalkResult CacheCare::WalkNow(const std::string& cacheDir) {
  WalkResult result;
  const std::string dir = WithSlash(cacheDir);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return result;
  WalkLevel(
      fd, "",
      [&](CacheIndex::Copy&& copy) {
        ++result.copies;
        result.bytes += copy.bytes;
        index_.NoteWalked(copy.key, copy.bytes, copy.stored);
      },
      stop_, mutex_);
  return result;
}

std::vector<CacheIndex::Copy> CacheCare::Listing(std::string_view keyPrefix, std::size_t limit,
                                                 std::size_t& matched) const {
  matched = 0;
  std::vector<CacheIndex::Copy> out;
  const std::string dir = Directory();
  if (dir.empty() || limit == 0) return out;
  // Only the level the prefix ends in and what lies below it is walked.
  const std::size_t slash = keyPrefix.rfind('/');
  const std::string_view levels =
      slash == std::string_view::npos ? std::string_view() : keyPrefix.substr(0, slash + 1);
  const int fd = OpenLevels(dir, levels);
  if (fd < 0) return out;
  // The `limit` first keys, kept in a heap with the last of them on top.
  const auto byKey = [](const CacheIndex::Copy& a, const CacheIndex::Copy& b) {
    return a.key < b.key;
  };
  // A plain prefix ("h", from "http://h") never names the https folder.
  const std::string secure = std::string(CacheEntry::kHttpsFolder) + "/";
  const bool plain = !keyPrefix.empty() && !keyPrefix.starts_with(secure);
  const bool neverStop = false;
  std::mutex unused;
  WalkLevel(
      fd, std::string(levels),
      [&](CacheIndex::Copy&& copy) {
        if (copy.key.compare(0, keyPrefix.size(), keyPrefix) != 0) return;
        if (plain && copy.key.starts_with(secure)) return;
        ++matched;
        if (out.size() == limit && !byKey(copy, out.front())) return;
        out.push_back(std::move(copy));
        std::push_heap(out.begin(), out.end(), byKey);
        if (out.size() <= limit) return;
        std::pop_heap(out.begin(), out.end(), byKey);
        out.pop_back();
      },
      neverStop, unused);
  std::sort_heap(out.begin(), out.end(), byKey);
  return out;
}

int CacheCare::EvictRound(const std::string& dir, std::int64_t target, EvictResult& result) {
  EvictionPick pick(index_.TotalBytes() - target);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  WalkLevel(
      fd, "",
      [&](CacheIndex::Copy&& copy) {
        const std::optional<CacheIndex::Facts> known = index_.Find(copy.key);
        if (known) pick.Offer(known->stamp, known->bytes, std::move(copy.key));
      },
      stop_, mutex_);
  int tried = 0;
  for (const EvictionPick::Candidate& c : pick.Take()) {
    if (index_.TotalBytes() <= target) break;
    ++tried;
    const std::optional<CacheIndex::Facts> now = index_.Find(c.key);
    if (!now || now->stamp != c.stamp) continue;  // used or stored again since the walk
    std::int64_t freed = 0;
    const RemoveCopyResult removed = RemoveStoredCopy(dir + c.key, freed);
    if (removed == RemoveCopyResult::kInUse) {
      index_.NoteUsed(c.key);  // a reader holds it: not met again before the others
      continue;
    }
    index_.NoteRemoved(c.key);
    if (searchOn_.load()) search_.Remove(c.key);
    if (removed == RemoveCopyResult::kRemoved) ++result.copies;
    result.bytes += freed;
  }
  return tried;
}

CacheCare::EvictResult CacheCare::EvictNow(const std::string& cacheDir,
                                           std::int64_t limitBytes) {
  EvictResult result;
  if (limitBytes <= 0 || index_.TotalBytes() <= limitBytes) return result;
  const std::string dir = WithSlash(cacheDir);
  const std::int64_t target = limitBytes / 10 * 9 + limitBytes % 10 * 9 / 10;
  for (int round = 0; round < kEvictRounds && index_.TotalBytes() > target; ++round) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stop_) break;
    }
    if (EvictRound(dir, target, result) == 0) break;  // nothing left the walk could name
  }
  if (result.copies > 0 || result.bytes > 0) {
    ShowLine("-- Cache over its limit: %d copies removed, %lld bytes freed\r\n", result.copies,
             static_cast<long long>(result.bytes));
  }
  return result;
}

// The directories are compared as text, so another spelling of the same path is not cared for.
bool CacheCare::IsCaredFor(const CacheEntry& entry) const {
  const std::string* dir = caredDir_.load();
  return dir != nullptr && !entry.relDataPath.empty() && entry.cacheDir == *dir;
}

void CacheCare::NoteCopyUsed(const CacheEntry& entry) {
  if (IsCaredFor(entry)) index_.NoteUsed(entry.relDataPath);
}

bool CacheCare::KnowsCopy(const CacheEntry& entry) const {
  return IsCaredFor(entry) && index_.Find(entry.relDataPath).has_value();
}

void CacheCare::NoteCopyStored(const CacheEntry& entry) {
  if (!IsCaredFor(entry)) return;
  // The store counted what it published; only a copy stored some other way
  // is measured on disk.
  const std::int64_t bytes = entry.publishedBytes >= 0
                                 ? entry.publishedBytes
                                 : StoredCopyBytes(entry.cacheDir + entry.relDataPath);
  if (bytes < 0) return;  // replaced or removed meanwhile
  const std::int64_t total = index_.NoteStored(entry.relDataPath, bytes);
  if (searchOn_.load()) QueueSearchJob(false, entry.relDataPath);
  ProxySettings* settings = settings_.load();
  const int limitMB = settings != nullptr ? settings->GetCacheLimitMB() : 0;
  if (limitMB <= 0 || total <= limitMB * kMiB) return;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!thread_.joinable() || evictPending_) return;
    evictPending_ = true;
  }
  changed_.notify_all();
}

RemoveCopyResult CacheCare::RemoveUrl(const std::string& url) {
  const std::string dir = Directory();
  ProxySettings* settings = settings_.load();
  if (dir.empty() || settings == nullptr) return RemoveCopyResult::kAbsent;
  CacheEntry entry(*settings);
  if (!entry.ResolveUrl(dir, url, "")) return RemoveCopyResult::kAbsent;
  std::int64_t freed = 0;
  const RemoveCopyResult removed = RemoveStoredCopy(entry.DataPath(0), freed);
  if (removed != RemoveCopyResult::kInUse) {
    index_.NoteRemoved(entry.relDataPath);
    if (searchOn_.load()) QueueSearchJob(true, entry.relDataPath);
  }
  return removed;
}

bool CacheCare::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, limit,
                           [this] {
    return !walking_ && !evictPending_ && !evicting_ && !indexing_ && searchJobs_.empty();
  });
}

void CacheCare::OpenSearch(const std::string& cacheDir) {
  const std::string path = cacheDir + SearchIndex::kFileName;
  const SearchIndex::OpenResult opened = search_.Open(path);
  if (opened == SearchIndex::OpenResult::kRebuilt) {
    ShowLine("-- Search index was damaged: moved aside, indexing anew\r\n");
  } else if (opened == SearchIndex::OpenResult::kReplaced) {
    ShowLine("-- Search index of an earlier layout: indexing anew\r\n");
  } else if (opened == SearchIndex::OpenResult::kFailed) {
    ShowLine("-- Search index cannot be opened [%s]\r\n", path.c_str());
  }
  if (search_.IsOpen()) ReconcileSearchNow();
}

void CacheCare::QueueSearchJob(bool remove, std::string key) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!thread_.joinable() || stop_) return;
    searchJobs_.push_back(SearchJob{remove, std::move(key)});
  }
  changed_.notify_all();
}

void CacheCare::RunSearchJobs(std::unique_lock<std::mutex>& hold) {
  std::vector<SearchJob> batch;
  while (!searchJobs_.empty() && batch.size() < kSearchBatch) {
    batch.push_back(std::move(searchJobs_.front()));
    searchJobs_.pop_front();
  }
  indexing_ = true;
  hold.unlock();
  std::size_t added = 0;
  search_.Begin();
  for (const SearchJob& job : batch) {
    if (job.remove) {
      search_.Remove(job.key);
    } else {
      IndexNow(job.key);
      ++added;
    }
  }
  search_.Commit();
  MendSearch();
  hold.lock();
  addedSinceCompact_ += added;
  indexing_ = false;
  changed_.notify_all();
}

void CacheCare::CompactSearch(std::unique_lock<std::mutex>& hold) {
  indexing_ = true;
  bool more = true;
  std::size_t rows = 0;
  while (more && !stop_ && !evictPending_ && searchJobs_.empty()) {
    hold.unlock();
    more = search_.CompactStep();
    if (!more) {
      search_.Reclaim();
      rows = search_.RowCount();
    }
    hold.lock();
  }
  if (!more) {
    addedSinceCompact_ = 0;
    compactAfter_ = std::max(kCompactAfter, rows / 10);
  }
  indexing_ = false;
  changed_.notify_all();
}

void CacheCare::MendSearch() {
  if (search_.damaged()) {
    ShowLine("-- Search index was damaged: moved aside, indexing anew\r\n");
    if (search_.Recreate() != SearchIndex::OpenResult::kFailed) ReconcileSearchNow();
    return;
  }
  if (search_.OrphanCount() > search_.RowCount() + kOrphanSlack && search_.Clear()) {
    ReconcileSearchNow();
  }
}

void CacheCare::IndexNow(const std::string& key) {
  const std::string dir = Directory();
  if (dir.empty() || !search_.IsOpen()) return;
  std::optional<StoredPageText> page = ReadStoredPageText(dir + key);
  if (!page) {
    search_.Remove(key);
    return;
  }
  SearchIndex::Page row;
  row.key = key;
  row.url = UrlOfKey(key);
  row.title = std::move(page->title);
  row.text = std::move(page->text);
  row.stored = page->stored;
  search_.Put(row);
}

CacheCare::ReconcileResult CacheCare::ReconcileSearchNow() {
  ReconcileResult result;
  if (!search_.IsOpen()) return result;
  std::unordered_map<std::string, std::time_t> rows = search_.StoredTimes();
  std::size_t matched = 0;
  const std::vector<CacheIndex::Copy> copies = Listing("", SIZE_MAX, matched);
  std::vector<SearchJob> jobs;
  for (const CacheIndex::Copy& copy : copies) {
    auto row = rows.find(copy.key);
    if (row == rows.end() || row->second != copy.stored) {
      jobs.push_back(SearchJob{false, copy.key});
    }
    if (row != rows.end()) rows.erase(row);
  }
  search_.Begin();
  for (const auto& [key, stored] : rows) {
    if (search_.Remove(key)) ++result.dropped;
  }
  search_.Commit();
  result.queued = jobs.size();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (SearchJob& job : jobs) searchJobs_.push_back(std::move(job));
  }
  changed_.notify_all();
  return result;
}

namespace {

// Whether the key's first level is the plain host "https" (kept as
// "https.", with or without a port after it).
bool IsPlainHttpsHost(std::string_view key) {
  return key.starts_with("https./") || key.starts_with("https.:") || key == "https.";
}

}  // namespace

std::string CacheCare::KeyPrefixOfUrl(std::string_view url) {
  std::string_view rest = url;
  const bool secure = ascii::StartsWithIgnoreCase(rest, "https://");
  if (secure) rest.remove_prefix(8);
  if (ascii::StartsWithIgnoreCase(rest, "http://")) rest.remove_prefix(7);
  std::string key = PlainKeyPrefix(rest);
  if (secure) return std::string(CacheEntry::kHttpsFolder) + "/" + key;
  // The plain host "https" is stored as "https.".
  const std::string_view folder = CacheEntry::kHttpsFolder;
  if (ascii::StartsWithIgnoreCase(key, folder) &&
      (key.size() == folder.size() || key[folder.size()] == '/' || key[folder.size()] == ':')) {
    key.insert(folder.size(), ".");
  }
  return key;
}

std::string CacheCare::PlainKeyPrefix(std::string_view rest) {
  const std::size_t at = rest.find('@');
  const std::size_t slash = rest.find('/');
  if (at != std::string_view::npos && (slash == std::string_view::npos || at < slash)) {
    rest.remove_prefix(at + 1);  // user and password are no part of the tree
  }
  // The tree holds decoded names; the query is no part of them.
  return PercentDecoded(rest.substr(0, rest.find_first_of("?#")));
}

namespace {

// The query of a key's last level as the URL had it: the %XX escapes of its
// name undone (every '%' of the URL's own was written as %25). A long query
// kept as its digest ("#...") cannot be undone and stays as it is.
std::string QueryOfName(std::string_view query) {
  if (query.starts_with("#")) return std::string(query);
  std::string out;
  for (std::size_t i = 0; i < query.size(); ++i) {
    if (query[i] == '%' && i + 2 < query.size()) {
      const auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      };
      const int high = hex(query[i + 1]);
      const int low = hex(query[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += query[i];
  }
  return out;
}

}  // namespace

std::string CacheCare::UrlOfKey(std::string_view key) {
  // A copy kept with its query (QueryCopies): "dir/name?query".
  const std::size_t lastLevel = key.rfind('/') == std::string_view::npos ? 0 : key.rfind('/') + 1;
  const std::size_t question = key.find('?', lastLevel);
  if (question != std::string_view::npos) {
    return UrlOfKey(key.substr(0, question)) + "?" + QueryOfName(key.substr(question + 1));
  }
  std::string_view shown = key;
  const std::string_view defaultName = CacheEntry::kDefaultFileName;
  if (shown.size() >= defaultName.size() &&
      shown.substr(shown.size() - defaultName.size()) == defaultName) {
    shown.remove_suffix(defaultName.size());
  }
  if (shown.starts_with(std::string(CacheEntry::kHttpsFolder) + "/")) {
    return "https://" + std::string(shown.substr(6));
  }
  if (IsPlainHttpsHost(shown)) return "http://https" + std::string(shown.substr(6));
  return "http://" + std::string(shown);
}

CacheCare& GetCacheCare() {
  // Initialised once even if several threads call first. Without a destructor at exit, threads
  // still running then keep a valid object.
  static CacheCare* const care = new CacheCare;
  return *care;
}

}  // namespace korvane
