#include "cache/CacheCare.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/AsciiCase.h"
#include "base/Clock.h"
#include "cache/CacheEntry.h"
#include "cache/CacheStore.h"
#include "cache/StoredPageText.h"
#include "config/ProxySettings.h"
#include "http/PercentDecode.h"
#include "log/LogView.h"

namespace korvane {

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
// Candidates taken from the index per round of an eviction run.
constexpr std::size_t kEvictBatch = 256;
// Search jobs per transaction; a search waits for at most one of them.
constexpr std::size_t kSearchBatch = 32;
// Orphaned rows cleared (everything indexed anew) when they outnumber the
// live rows by this many.
constexpr std::size_t kOrphanSlack = 1000;

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

struct FileFacts {
  std::int64_t size;
  std::time_t mtime;
};

// One directory level of the walk: `fd` is open on it, `rel` is its path
// relative to the main directory ("" or "host/dir/"). Symbolic links are not
// followed; what they lead to is not this tree.
void WalkLevel(int fd, const std::string& rel, std::vector<CacheIndex::Copy>& out,
               const bool& stop, std::mutex& stopLock) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  std::unordered_map<std::string, FileFacts> files;
  std::vector<std::string> headers;
  std::vector<std::string> subdirs;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), e->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      subdirs.emplace_back(name);
    } else if (S_ISREG(info.st_mode)) {
      files.emplace(std::string(name), FileFacts{static_cast<std::int64_t>(info.st_size),
                                                 info.st_mtime});
      if (EndsWith(name, CacheEntry::kHeaderSuffix)) headers.emplace_back(name);
    }
  }
  const std::string_view headerSuffix = CacheEntry::kHeaderSuffix;
  for (const std::string& header : headers) {
    const std::string data = header.substr(0, header.size() - headerSuffix.size());
    auto found = files.find(data);
    if (found == files.end()) continue;  // a header without its data is no copy
    const FileFacts& h = files.at(header);
    std::int64_t bytes = found->second.size + h.size;
    for (const char* suffix : kStoredCopySideSuffixes) {
      auto side = files.find(data + suffix);
      if (side != files.end()) bytes += side->second.size;
    }
    out.push_back(CacheIndex::Copy{rel + data, bytes, h.mtime});
  }
  for (const std::string& sub : subdirs) {
    {
      std::lock_guard<std::mutex> hold(stopLock);
      if (stop) break;
    }
    int subFd = ::openat(::dirfd(dir), sub.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (subFd >= 0) WalkLevel(subFd, rel + sub + "/", out, stop, stopLock);
  }
  ::closedir(dir);
}

}  // namespace

CacheCare::~CacheCare() { Stop(); }

void CacheCare::Start(ProxySettings& settings) {
  const std::string dir = WithSlash(settings.GetCacheDir());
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
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> hold(mutex_);
  walking_ = false;
  evicting_ = false;
  evictPending_ = false;
  indexing_ = false;
  searchJobs_.clear();
  search_.Close();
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
  if (searchOn_.load()) {
    const std::string path = cacheDir + SearchIndex::kFileName;
    const SearchIndex::OpenResult opened = search_.Open(path);
    if (opened == SearchIndex::OpenResult::kRebuilt) {
      ShowLine("-- Search index was damaged: moved aside, indexing anew\r\n");
    } else if (opened == SearchIndex::OpenResult::kFailed) {
      ShowLine("-- Search index cannot be opened [%s]\r\n", path.c_str());
    }
    if (search_.IsOpen()) ReconcileSearchNow();
  }
  std::unique_lock<std::mutex> hold(mutex_);
  walking_ = false;
  changed_.notify_all();
  for (;;) {
    changed_.wait(hold, [this] { return stop_ || evictPending_ || !searchJobs_.empty(); });
    if (stop_) return;
    if (!evictPending_) {
      RunSearchJobs(hold);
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
  std::vector<CacheIndex::Copy> found;
  const std::string dir = WithSlash(cacheDir);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) WalkLevel(fd, "", found, stop_, mutex_);
  WalkResult result;
  result.copies = found.size();
  for (const CacheIndex::Copy& copy : found) result.bytes += copy.bytes;
  index_.MergeWalked(std::move(found));
  return result;
}

CacheCare::EvictResult CacheCare::EvictNow(const std::string& cacheDir,
                                           std::int64_t limitBytes) {
  EvictResult result;
  if (limitBytes <= 0 || index_.TotalBytes() <= limitBytes) return result;
  const std::string dir = WithSlash(cacheDir);
  const std::int64_t target = limitBytes / 10 * 9 + limitBytes % 10 * 9 / 10;
  // Every copy is tried at most once per run: one a reader holds goes to the
  // front and is not met again before the others.
  std::size_t triesLeft = index_.CopyCount();
  while (index_.TotalBytes() > target && triesLeft > 0) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stop_) break;
    }
    const std::vector<CacheIndex::Copy> batch = index_.LeastRecent(kEvictBatch);
    if (batch.empty()) break;
    for (const CacheIndex::Copy& copy : batch) {
      if (index_.TotalBytes() <= target || triesLeft == 0) break;
      --triesLeft;
      std::int64_t freed = 0;
      const RemoveCopyResult removed = RemoveStoredCopy(dir + copy.key, freed);
      if (removed == RemoveCopyResult::kInUse) {
        index_.Refresh(copy.key);
        continue;
      }
      index_.NoteRemoved(copy.key);
      if (searchOn_.load()) search_.Remove(copy.key);
      if (removed == RemoveCopyResult::kRemoved) ++result.copies;
      result.bytes += freed;
    }
  }
  if (result.copies > 0 || result.bytes > 0) {
    ShowLine("-- Cache over its limit: %d copies removed, %lld bytes freed\r\n", result.copies,
             static_cast<long long>(result.bytes));
  }
  return result;
}

bool CacheCare::IsCaredFor(const CacheEntry& entry) const {
  const std::string* dir = caredDir_.load();
  return dir != nullptr && !entry.relDataPath.empty() && entry.cacheDir == *dir;
}

void CacheCare::NoteCopyUsed(const CacheEntry& entry) {
  if (IsCaredFor(entry)) index_.NoteUsed(entry.relDataPath);
}

void CacheCare::NoteCopyStored(const CacheEntry& entry) {
  if (!IsCaredFor(entry)) return;
  const std::string dataPath = entry.cacheDir + entry.relDataPath;
  const std::int64_t bytes = StoredCopyBytes(dataPath);
  if (bytes < 0) return;  // replaced or removed meanwhile
  struct stat header {};
  const std::time_t stored =
      ::stat((dataPath + CacheEntry::kHeaderSuffix).c_str(), &header) == 0 ? header.st_mtime
                                                                          : Clock::Now();
  const std::int64_t total = index_.NoteStored(entry.relDataPath, bytes, stored);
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
  search_.Begin();
  for (const SearchJob& job : batch) {
    if (job.remove) {
      search_.Remove(job.key);
    } else {
      IndexNow(job.key);
    }
  }
  search_.Commit();
  MendSearch();
  hold.lock();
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
  const std::vector<CacheIndex::Copy> copies = index_.Listing("", SIZE_MAX, matched);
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

std::string CacheCare::KeyPrefixOfUrl(std::string_view url) {
  std::string_view rest = url;
  if (ascii::StartsWithIgnoreCase(rest, "http://")) rest.remove_prefix(7);
  const std::size_t at = rest.find('@');
  const std::size_t slash = rest.find('/');
  if (at != std::string_view::npos && (slash == std::string_view::npos || at < slash)) {
    rest.remove_prefix(at + 1);  // user and password are no part of the tree
  }
  // The tree holds decoded names; the query is no part of them.
  return PercentDecoded(rest.substr(0, rest.find_first_of("?#")));
}

std::string CacheCare::UrlOfKey(std::string_view key) {
  std::string_view shown = key;
  const std::string_view defaultName = CacheEntry::kDefaultFileName;
  if (shown.size() >= defaultName.size() &&
      shown.substr(shown.size() - defaultName.size()) == defaultName) {
    shown.remove_suffix(defaultName.size());
  }
  return "http://" + std::string(shown);
}

CacheCare& GetCacheCare() {
  static CacheCare* const care = new CacheCare;
  return *care;
}

}  // namespace korvane
