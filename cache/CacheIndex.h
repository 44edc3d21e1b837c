#pragma once
// The recency index of the main cache directory: every stored copy known to
// this run, by a 64-bit hash of its data file's path relative to the main
// cache directory ("host/dir/name"), with its size (data, header and side
// files) and a recency stamp. It holds no names: fourteen bytes a slot in
// flat open-addressed tables kept between 84 and 90 % full while copies are
// added, so about 17 bytes a copy at most then (removals may leave a table
// as little as a third full before it shrinks back to about 70 %). Whoever
// needs names (the listing, eviction) walks the tree,
// which is laid out as the URLs are, and asks the index for what it knows of
// each path it meets.
//
// The slots are spread over kParts tables by the top bits of the hash, each
// grown and shrunk on its own: a growth copies one part, so the memory it
// needs for a moment beside the table is a small share of it, not the table
// twice over. A part's slots of a page and more are pages of their own,
// given back whole when the part moves.
//
// A larger stamp is a more recent use. Every hit and store of this run takes
// the next stamp of a counter that starts above every stamp the start-up walk
// gives, so a copy used during the run stays ahead of every copy only the
// walk found; a walked copy's stamp follows its header file's time (the
// copy's age), so among them the older ones are the less recent. It lives in
// memory only: the files' times are never touched for recency.
//
// A slot keeps 48 bits of the hash and its part stands for 5 more: two paths
// whose 53 bits agree are taken for one copy (about one chance in 18,000 at
// a million copies, one in 1.8 million at 100,000): the worst that follows
// is a size counted once or a copy evicted a little early.
//
// Threads: any. One mutex guards each part; an operation holds one of them
// for a probe of a few slots (a growth of the part holds it for one pass
// over that part). When the counter runs out, every part is locked in turn
// and the run's stamps are renumbered in their order.

#include <array>
#include <atomic>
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
  virtual ~CacheIndex();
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
  // Fourteen bytes, packed: the tag in two pieces, then the size and the
  // stamp, read and written by value.
  struct __attribute__((packed)) Slot {
    std::uint32_t tagLow = 0;   // TagOf's low 32 bits; tag 0: empty
    std::uint16_t tagHigh = 0;  // and its high 16
    std::uint32_t size = 0;     // EncodedSize
    std::uint32_t stamp = 0;

    Slot() = default;
    Slot(std::uint64_t tag, std::uint32_t s, std::uint32_t st)
        : tagLow(static_cast<std::uint32_t>(tag)),
          tagHigh(static_cast<std::uint16_t>(tag >> 32)),
          size(s),
          stamp(st) {}
    [[nodiscard]] std::uint64_t tag() const {
      return tagLow | (static_cast<std::uint64_t>(tagHigh) << 32);
    }
  };
  static_assert(sizeof(Slot) == 14);
  // One part of the table: the copies whose hashes begin with its number.
  struct Part {
    mutable std::mutex mutex;
    Slot* table = nullptr;      // guarded by mutex; `capacity` slots
    std::size_t capacity = 0;   // guarded by mutex
    std::size_t count = 0;      // guarded by mutex
  };
  static constexpr int kPartBits = 5;
  static constexpr std::size_t kParts = std::size_t{1} << kPartBits;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  static std::uint64_t HashOf(std::string_view key);
  // What a slot keeps of a hash: its low 48 bits (never 0), which the
  // hash's top bits (its part) complete.
  static std::uint64_t TagOf(std::uint64_t hash);
  static std::uint32_t EncodedSize(std::int64_t bytes);
  static std::int64_t DecodedSize(std::uint32_t size);
  static std::uint32_t WalkStamp(std::time_t stored);
  static Slot* AllocateSlots(std::size_t capacity);
  static void FreeSlots(Slot* table, std::size_t capacity);

  Part& PartOf(std::uint64_t hash) { return parts_[hash >> (64 - kPartBits)]; }
  const Part& PartOf(std::uint64_t hash) const { return parts_[hash >> (64 - kPartBits)]; }
  // The following hold the part's mutex already.
  static std::size_t Home(const Part& part, std::uint64_t tag);
  static std::size_t Next(const Part& part, std::size_t i) {
    return i + 1 == part.capacity ? 0 : i + 1;
  }
  static std::size_t SlotOf(const Part& part, std::uint64_t tag);
  static void Insert(Part& part, const Slot& slot);  // a tag not in the part
  static void EraseAt(Part& part, std::size_t i);
  static void Resize(Part& part, std::size_t capacity);
  static void GrowForOneMore(Part& part);
  // `capacity`, or more slots that fill the last page of a large table.
  static std::size_t Rounded(std::size_t capacity);
  // Holds no part's mutex: the next stamp of the run.
  std::uint32_t NextStamp();
  void RenumberRunStamps();

  std::array<Part, kParts> parts_;
  std::atomic<std::size_t> count_{0};
  std::atomic<std::int64_t> totalBytes_{0};
  const std::uint32_t firstRunStamp_;
  std::atomic<std::uint32_t> nextStamp_;
  std::mutex renumberLock_;  // one renumbering at a time
};

}  // namespace korvane
