#pragma once
// The recency index of the main cache directory: every stored copy known to
// this run, by a 64-bit hash of its data file's path relative to the main
// cache directory ("host/dir/name"), with its size (data, header and side
// files) and a recency stamp. It holds no names: sixteen bytes a slot in one
// flat open-addressed table kept between 68 and 85 % full, so at most about
// 24 bytes a copy. Whoever needs names (the listing, eviction) walks the
// tree, which is laid out as the URLs are, and asks the index for what it
// knows of each path it meets.
//
// A larger stamp is a more recent use. Every hit and store of this run takes
// the next stamp of a counter that starts above every stamp the start-up walk
// gives, so a copy used during the run stays ahead of every copy only the
// walk found; a walked copy's stamp follows its header file's time (the
// copy's age), so among them the older ones are the less recent. It lives in
// memory only: the files' times are never touched for recency.
//
// Two paths whose hashes agree are taken for one copy (about one chance in
// 30 million at a million copies): the worst that follows is a size counted once
// or a copy evicted a little early.
//
// Threads: any. One mutex guards the table; each operation holds it for a
// probe of a few slots (a growth or a renumbering of the stamps, rare, holds
// it for one pass over the table).

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class CacheIndex {
 public:
  // A copy as the walk of the tree finds it (the listing's rows too).
  struct Copy {
    std::string key;         // data file path relative to the main cache directory
    std::int64_t bytes = 0;  // data, header and side files
    std::time_t stored = 0;  // the header file's time: the copy's age
  };

  // What the index knows of one copy.
  struct Facts {
    std::uint32_t stamp = 0;  // larger: used more recently
    std::int64_t bytes = 0;   // as noted (sizes of 2 GiB and more rounded up to a KiB)
  };

  // The first stamp of a run's hits and stores; every walked copy's stamp is
  // below it.
  static constexpr std::uint32_t kFirstRunStamp = 0x80000000u;

  // `firstRunStamp` other than the default only for a test of the stamps'
  // renumbering, which happens when the counter reaches its end.
  explicit CacheIndex(std::uint32_t firstRunStamp = kFirstRunStamp);
  virtual ~CacheIndex() = default;
  CacheIndex(const CacheIndex&) = delete;
  CacheIndex& operator=(const CacheIndex&) = delete;

  // A hit: the copy becomes the most recent. Unknown keys are ignored (the
  // walk or the next store adds them).
  void NoteUsed(std::string_view key);
  // A store published: the copy is added or replaced, as the most recent.
  // Returns the new total of bytes.
  std::int64_t NoteStored(std::string_view key, std::int64_t bytes);
  void NoteRemoved(std::string_view key);
  // A copy the start-up walk found: added behind every copy this run has
  // used or stored, among the walked ones by `stored`; a copy already known
  // keeps its place and size (a hit or store of this run knows better).
  void NoteWalked(std::string_view key, std::int64_t bytes, std::time_t stored);
  void Clear();

  // nullopt when the copy is unknown.
  [[nodiscard]] std::optional<Facts> Find(std::string_view key) const;

  std::int64_t TotalBytes() const;
  std::size_t CopyCount() const;
  // Memory the table takes (its slots), for the figures of the status page
  // and the benchmarks.
  std::size_t TableBytes() const;

 private:
  struct Slot {
    std::uint64_t hash = 0;  // 0: empty (no key hashes to 0)
    std::uint32_t size = 0;  // EncodedSize
    std::uint32_t stamp = 0;
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  static std::uint64_t HashOf(std::string_view key);
  static std::uint32_t EncodedSize(std::int64_t bytes);
  static std::int64_t DecodedSize(std::uint32_t size);
  static std::uint32_t WalkStamp(std::time_t stored);

  // The following hold mutex_ already.
  std::size_t Home(std::uint64_t hash) const;
  std::size_t Next(std::size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
  std::size_t SlotOf(std::uint64_t hash) const;
  void Insert(const Slot& slot);  // a hash not in the table
  void EraseAt(std::size_t i);
  void Resize(std::size_t capacity);
  void GrowForOneMore();
  std::uint32_t NextStamp();
  void RenumberRunStamps();

  mutable std::mutex mutex_;
  std::vector<Slot> slots_;       // guarded by mutex_; size() is the capacity
  std::size_t count_ = 0;         // guarded by mutex_
  std::int64_t totalBytes_ = 0;   // guarded by mutex_
  const std::uint32_t firstRunStamp_;
  std::uint32_t nextStamp_;       // guarded by mutex_
};

}  // namespace korvane
