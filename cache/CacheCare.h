#pragma once
// The care of the main cache directory on one background thread: at start a
// walk of the directory that fills the recency index (CacheIndex) and a
// sweep of the temporary files crashed stores left behind; afterwards,
// whenever a store pushes the total over CacheLimitMB, an eviction run down
// to 90 % of the limit that removes the least recently used copies, each
// with all of its files (StoredCopy.h), skipping copies a reader has open.
// Read-only cache directories are never looked at.
//
// With SearchIndex on (read at Start), the care thread also keeps the
// full-text index of the stored pages (SearchIndex.h): after the walk it
// opens the database in the main cache directory and reconciles it with the
// tree (rows without copies dropped, copies without rows or with a newer
// time indexed); then each stored copy is indexed, each removed one leaves
// the index, and after many were added the index is merged (CompactSearch).
// A damaged database is moved aside, one of an earlier layout removed, and
// the tree indexed anew.
// Workers only queue the work.
//
// The request path only calls NoteCopyUsed and NoteCopyStored: a probe of
// the index's table under its mutex, never a file system call nor a wait
// for the care thread. The index holds no names: an eviction run walks the
// tree and removes the least recently used copies it meets, and the status
// page's listing walks the level its prefix names.
//
// Threads: Start and Stop from the service's thread (BackgroundJob); the
// notes, RemoveUrl and the index from any thread; WalkNow and EvictNow run
// on the calling thread (the care thread, tests and benchmarks).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cache/CacheIndex.h"
#include "cache/FetchQueue.h"
#include "cache/SearchIndex.h"
#include "cache/StoredCopy.h"
#include "core/BackgroundJob.h"

namespace korvane {

class CacheEntry;
class ProxySettings;

class CacheCare : public BackgroundJob {
 public:
  CacheCare() = default;
  ~CacheCare() override;  // Stop
  CacheCare(const CacheCare&) = delete;
  CacheCare& operator=(const CacheCare&) = delete;

  // Starts the care thread for the settings' CacheDir (nothing when it is
  // empty); the walk begins at once on that thread.
  void Start(ProxySettings& settings) override;
  // Waits for the copies still being stored behind their answers (which
  // note themselves here), ends a walk or an eviction run early and joins
  // the thread.
  void Stop() override;

  // A hit served from the main cache directory (index 0).
  void NoteCopyUsed(const CacheEntry& entry);
  // Whether the index holds `entry`'s copy of the main directory (stored or
  // found by this run, not known to be removed since): a hint only, the
  // files decide.
  [[nodiscard]] bool KnowsCopy(const CacheEntry& entry) const;
  // A copy just published into the main cache directory; wakes eviction when
  // the total is now over CacheLimitMB.
  void NoteCopyStored(const CacheEntry& entry);

  struct WalkResult {
    std::size_t copies = 0;
    std::int64_t bytes = 0;
  };
  // Walks `cacheDir` and merges what it finds into the index.
  WalkResult WalkNow(const std::string& cacheDir);

  struct EvictResult {
    int copies = 0;          // copies removed
    std::int64_t bytes = 0;  // bytes freed
  };
  // When the index's total exceeds `limitBytes`: removes least recently used
  // copies below `cacheDir` until the total is at most 90 % of it. Writes
  // the log view line of the run when it removed something.
  EvictResult EvictNow(const std::string& cacheDir, std::int64_t limitBytes);

  // Removes the stored copy of `url` from the main cache directory (the
  // status page's remove button).
  RemoveCopyResult RemoveUrl(const std::string& url);

  // True once the start-up walk has ended and no eviction is pending or
  // running; waits at most `limit` for that.
  bool WaitIdle(std::chrono::milliseconds limit);

  // The copies below the main cache directory whose key starts with
  // `keyPrefix` (a KeyPrefixOfUrl), sorted by key, at most `limit`, found by
  // walking the directory level the prefix ends in; `matched` receives how
  // many matched in all. A prefix with a level that is empty, "." or ".."
  // matches nothing.
  std::vector<CacheIndex::Copy> Listing(std::string_view keyPrefix, std::size_t limit,
                                        std::size_t& matched) const;

  CacheIndex& index() { return index_; }
  SearchIndex& search() { return search_; }
  // The URLs to fetch when online (open from Start to Stop while FetchQueue
  // is on; read beside the profile).
  FetchQueue& fetchQueue() { return fetchQueue_; }
  // True while this run keeps the search index (SearchIndex on at Start and
  // the database open).
  bool SearchActive() const { return searchOn_.load() && search_.IsOpen(); }

  // Indexes the copy `key` (relative to the care's directory) now, on the
  // calling thread; a copy that is gone or no page leaves the index.
  void IndexNow(const std::string& key);
  struct ReconcileResult {
    std::size_t dropped = 0;  // rows whose copy is gone
    std::size_t queued = 0;   // copies queued for indexing
  };
  // Compares the index with the copies in the tree and queues the work; on
  // the calling thread.
  ReconcileResult ReconcileSearchNow();
  // The main cache directory the care thread works on (with a trailing '/'),
  // empty when not started.
  std::string Directory() const;

  // "host/dir/name" of a URL prefix typed on the page ("http://host/dir/"),
  // and the URL shown for an index key.
  static std::string KeyPrefixOfUrl(std::string_view url);
  static std::string UrlOfKey(std::string_view key);
  // KeyPrefixOfUrl of what follows the scheme.
  static std::string PlainKeyPrefix(std::string_view rest);

 private:
  void Run(std::string cacheDir);
  // Opens the search database after the start-up walk and reconciles it.
  void OpenSearch(const std::string& cacheDir);
  // The care thread's share of the search work: a batch of queued jobs as
  // one transaction. Called and returns with `hold` locked.
  void RunSearchJobs(std::unique_lock<std::mutex>& hold);
  void QueueSearchJob(bool remove, std::string key);
  // Merges the search index's segments after many pages were added, a step
  // at a time so that searches, search jobs and eviction go between the
  // steps; stops early when one of the latter is waiting (and goes on after
  // it). Called and returns with `hold` locked.
  void CompactSearch(std::unique_lock<std::mutex>& hold);
  // After a batch: a damaged database made anew, or too many orphans cleared.
  void MendSearch();
  // One walk of an eviction run and the removals it picked; returns how many
  // candidates it tried.
  int EvictRound(const std::string& dir, std::int64_t target, EvictResult& result);

  // True when `entry` names a copy of the directory the care works on (the
  // CacheDir of the start; a CacheDir changed since then is not indexed).
  bool IsCaredFor(const CacheEntry& entry) const;

  CacheIndex index_;
  SearchIndex search_;
  FetchQueue fetchQueue_;
  std::atomic<bool> searchOn_{false};
  // Set once by Start (workers already run then) and never changed after:
  // the notes read them without a lock.
  std::atomic<ProxySettings*> settings_{nullptr};
  std::atomic<const std::string*> caredDir_{nullptr};  // points into startedDir_
  std::string startedDir_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // guarded by mutex_:
  std::string cacheDir_;
  bool stop_ = false;
  bool walking_ = false;
  bool evictPending_ = false;
  bool evicting_ = false;
  bool indexing_ = false;
  std::size_t addedSinceCompact_ = 0;  // pages indexed since the last merge
  std::size_t compactAfter_ = 1000;    // ... before the next one (kCompactAfter or more)
  struct SearchJob {
    bool remove = false;
    std::string key;
  };
  std::deque<SearchJob> searchJobs_;
  std::thread thread_;
};

// The process-wide care object (never destroyed; started by the service).
CacheCare& GetCacheCare();

}  // namespace korvane
