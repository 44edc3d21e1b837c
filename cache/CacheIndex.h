#pragma once
// The recency index of the main cache directory: every stored copy known to
// this run, by its data file's path relative to the main cache directory
// ("host/dir/name"), with its size (data, header and side files) and the
// time it was stored (its header file's time), ordered from the most to the
// least recently used. It lives in memory only: the start-up walk fills it
// and every hit and store moves a copy to the front; the files' times are
// never touched for recency.
//
// Threads: any. One mutex guards the map and the list; each operation holds
// it for a map look-up and a list splice (Listing and the walk's merge hold
// it longer, off the request path).

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane {

class CacheIndex {
 public:
  struct Copy {
    std::string key;        // data file path relative to the main cache directory
    std::int64_t bytes = 0;  // data, header and side files
    std::time_t stored = 0;  // the header file's time: the copy's age
  };

  CacheIndex() = default;
  virtual ~CacheIndex() = default;
  CacheIndex(const CacheIndex&) = delete;
  CacheIndex& operator=(const CacheIndex&) = delete;

  // A hit: the copy moves to the front. Unknown keys are ignored (the walk
  // or the next store adds them).
  void NoteUsed(std::string_view key);
  // A store published: the copy is added or replaced, at the front. Returns
  // the new total of bytes.
  std::int64_t NoteStored(std::string_view key, std::int64_t bytes, std::time_t stored);
  void NoteRemoved(std::string_view key);

  // Copies the start-up walk found, in any order: each one not known yet is
  // placed behind every known copy, the older ones (by `stored`) further back.
  void MergeWalked(std::vector<Copy> walked);
  void Clear();

  // The least recently used copies, up to `count`, the least recent first.
  std::vector<Copy> LeastRecent(std::size_t count) const;
  // Moves `key` to the front if known (a copy eviction had to skip).
  void Refresh(std::string_view key) { NoteUsed(key); }

  // The copies whose key starts with `keyPrefix`, sorted by key, at most
  // `limit`; `matched` receives how many matched in all.
  std::vector<Copy> Listing(std::string_view keyPrefix, std::size_t limit,
                            std::size_t& matched) const;

  std::int64_t TotalBytes() const;
  std::size_t CopyCount() const;

 private:
  using Order = std::list<Copy>;
  mutable std::mutex mutex_;
  Order order_;  // guarded by mutex_: most recently used first
  // Keyed by views of the list nodes' own keys: a node never moves (splice
  // keeps it where it is), and each path is held once.
  std::unordered_map<std::string_view, Order::iterator> byKey_;  // guarded by mutex_
  std::int64_t totalBytes_ = 0;  // guarded by mutex_
};

}  // namespace korvane
