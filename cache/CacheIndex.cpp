#include "cache/CacheIndex.h"

#include <sys/mman.h>

#include <algorithm>
#include <functional>
#include <new>
#include <vector>

namespace korvane {

namespace {

// A part grows by a sixteenth when it would be more than 90 % full and
// shrinks when less than a third is used, so that it stays between 84 and
// 90 % full (14 / 0.84 = 17 bytes a copy) except after many removals. A
// lookup of a stored copy probes about six slots even when the part is
// fullest; the small steps cost more growths (a part's slots are moved
// about sixteen times over while it grows tenfold), each a pass over one
// part under its lock.
constexpr std::size_t kMinCapacity = 8;
constexpr std::size_t kGrowthDivisor = 16;
// Slots of a page and more are pages of their own: the heap would keep the
// hole a part leaves when it moves, where freed pages are given back.
constexpr std::size_t kPagedBytes = 4096;
// A table of this many pages and more fills its last page with slots: they
// cost nothing more, and the rounding is at most an eighth of the table.
constexpr std::size_t kRoundedPages = 8;
constexpr std::size_t kFullPerMille = 900;
constexpr std::size_t kSparsePerMille = 330;
// Sizes of 2 GiB and more are kept in KiB with this bit set.
constexpr std::uint32_t kKiBFlag = 0x80000000u;
// Walked copies' stamps count seconds from here (2000-01-01 UTC), so that
// they stay below the run's stamps until 2068.
constexpr std::time_t kWalkEpoch = 946684800;

}  // namespace

CacheIndex::CacheIndex(std::uint32_t firstRunStamp)
    : firstRunStamp_(firstRunStamp), nextStamp_(firstRunStamp) {}

CacheIndex::~CacheIndex() {
  for (Part& part : parts_) FreeSlots(part.table, part.capacity);
}

std::uint64_t CacheIndex::HashOf(std::string_view key) {
  // The library's string hash, mixed once more (splitmix64's finish) so
  // that the slot taken from its high bits is spread evenly.
  std::uint64_t h = std::hash<std::string_view>{}(key);
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 31;
  return h == 0 ? 1 : h;
}

std::uint64_t CacheIndex::TagOf(std::uint64_t hash) {
  const std::uint64_t tag = hash & ((std::uint64_t{1} << 48) - 1);
  return tag == 0 ? 1 : tag;
}

std::uint32_t CacheIndex::EncodedSize(std::int64_t bytes) {
  if (bytes <= 0) return 0;
  if (bytes < static_cast<std::int64_t>(kKiBFlag)) return static_cast<std::uint32_t>(bytes);
  const std::int64_t kib = std::min<std::int64_t>((bytes + 1023) / 1024, kKiBFlag - 1);
  return kKiBFlag | static_cast<std::uint32_t>(kib);
}

std::int64_t CacheIndex::DecodedSize(std::uint32_t size) {
  if ((size & kKiBFlag) == 0) return size;
  return static_cast<std::int64_t>(size & ~kKiBFlag) * 1024;
}

std::uint32_t CacheIndex::WalkStamp(std::time_t stored) {
  const std::time_t seconds = stored - kWalkEpoch;
  if (seconds < 1) return 1;
  if (seconds >= static_cast<std::time_t>(kFirstRunStamp)) return kFirstRunStamp - 1;
  return static_cast<std::uint32_t>(seconds);
}

CacheIndex::Slot* CacheIndex::AllocateSlots(std::size_t capacity) {
  const std::size_t bytes = capacity * sizeof(Slot);
  if (bytes < kPagedBytes) return new Slot[capacity]();
  // Fresh pages read as zeros, which are empty slots; a page becomes
  // resident when a slot on it is first written.
  void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  return static_cast<Slot*>(pages);
}

void CacheIndex::FreeSlots(Slot* table, std::size_t capacity) {
  if (table == nullptr) return;
  const std::size_t bytes = capacity * sizeof(Slot);
  if (bytes < kPagedBytes) {
    delete[] table;
  } else {
    ::munmap(table, bytes);
  }
}

std::size_t CacheIndex::Home(const Part& part, std::uint64_t tag) {
  // The tag, as a fraction of the part, places the slot within it.
  const std::uint64_t within = tag << 16;
  return static_cast<std::size_t>((static_cast<unsigned __int128>(within) * part.capacity) >> 64);
}

std::size_t CacheIndex::SlotOf(const Part& part, std::uint64_t tag) {
  if (part.capacity == 0) return kNone;
  for (std::size_t i = Home(part, tag);; i = Next(part, i)) {
    const std::uint64_t here = part.table[i].tag();
    if (here == tag) return i;
    if (here == 0) return kNone;
  }
}

void CacheIndex::Insert(Part& part, const Slot& slot) {
  std::size_t i = Home(part, slot.tag());
  while (part.table[i].tag() != 0) i = Next(part, i);
  part.table[i] = slot;
}

void CacheIndex::EraseAt(Part& part, std::size_t i) {
  // Linear probing without tombstones: every later slot of the run that
  // could live at the hole moves back into it.
  for (std::size_t j = Next(part, i); part.table[j].tag() != 0; j = Next(part, j)) {
    const std::size_t home = Home(part, part.table[j].tag());
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    part.table[i] = part.table[j];
    i = j;
  }
  part.table[i] = Slot{};
}

void CacheIndex::Resize(Part& part, std::size_t capacity) {
  Slot* const old = part.table;
  const std::size_t oldCapacity = part.capacity;
  part.table = capacity == 0 ? nullptr : AllocateSlots(capacity);
  part.capacity = capacity;
  for (std::size_t i = 0; i < oldCapacity && capacity != 0; ++i) {
    if (old[i].tag() != 0) Insert(part, old[i]);
  }
  FreeSlots(old, oldCapacity);
}

std::size_t CacheIndex::Rounded(std::size_t capacity) {
  const std::size_t bytes = capacity * sizeof(Slot);
  if (bytes < kRoundedPages * kPagedBytes) return capacity;
  return (bytes + kPagedBytes - 1) / kPagedBytes * kPagedBytes / sizeof(Slot);
}

void CacheIndex::GrowForOneMore(Part& part) {
  const std::size_t capacity = part.capacity;
  if ((part.count + 1) * 1000 <= capacity * kFullPerMille) return;
  const std::size_t step = std::max<std::size_t>(1, capacity / kGrowthDivisor);
  Resize(part, Rounded(std::max(kMinCapacity, capacity + step)));
}

std::uint32_t CacheIndex::NextStamp() {
  std::uint32_t stamp = nextStamp_.load();
  for (;;) {
    if (stamp == UINT32_MAX) {
      RenumberRunStamps();
      stamp = nextStamp_.load();
      continue;
    }
    if (nextStamp_.compare_exchange_weak(stamp, stamp + 1)) return stamp;
  }
}

void CacheIndex::RenumberRunStamps() {
  std::lock_guard<std::mutex> one(renumberLock_);
  if (nextStamp_.load() != UINT32_MAX) return;  // another thread did it
  std::vector<std::unique_lock<std::mutex>> holds;
  for (Part& part : parts_) holds.emplace_back(part.mutex);
  // The run's stamps, in order, become firstRunStamp_, firstRunStamp_ + 1,
  // ...: the order is kept and the counter starts again behind them.
  std::vector<std::uint32_t> used;
  for (const Part& part : parts_) {
    for (std::size_t i = 0; i < part.capacity; ++i) {
      const Slot& slot = part.table[i];
      if (slot.tag() != 0 && slot.stamp >= firstRunStamp_) used.push_back(slot.stamp);
    }
  }
  std::sort(used.begin(), used.end());
  for (Part& part : parts_) {
    for (std::size_t i = 0; i < part.capacity; ++i) {
      Slot& slot = part.table[i];
      if (slot.tag() == 0 || slot.stamp < firstRunStamp_) continue;
      const auto rank = std::lower_bound(used.begin(), used.end(), slot.stamp) - used.begin();
      slot.stamp = firstRunStamp_ + static_cast<std::uint32_t>(rank);
    }
  }
  nextStamp_.store(firstRunStamp_ + static_cast<std::uint32_t>(used.size()));
}

void CacheIndex::NoteUsed(std::string_view key) {
  const std::uint64_t hash = HashOf(key);
  // The stamp is taken before the part's lock (a renumbering takes every
  // part's); an unknown key leaves it unused.
  const std::uint32_t stamp = NextStamp();
  Part& part = PartOf(hash);
  std::lock_guard<std::mutex> hold(part.mutex);
  const std::size_t i = SlotOf(part, TagOf(hash));
  if (i != kNone) part.table[i].stamp = stamp;
}

std::int64_t CacheIndex::NoteStored(std::string_view key, std::int64_t bytes) {
  const std::uint64_t hash = HashOf(key);
  const std::uint32_t size = EncodedSize(bytes);
  const std::uint32_t stamp = NextStamp();
  Part& part = PartOf(hash);
  std::int64_t change = DecodedSize(size);
  {
    std::lock_guard<std::mutex> hold(part.mutex);
    const std::size_t i = SlotOf(part, TagOf(hash));
    if (i != kNone) {
      change -= DecodedSize(part.table[i].size);
      part.table[i].size = size;
      part.table[i].stamp = stamp;
    } else {
      GrowForOneMore(part);
      Insert(part, Slot(TagOf(hash), size, stamp));
      ++part.count;
      ++count_;
    }
  }
  return totalBytes_.fetch_add(change) + change;
}

void CacheIndex::NoteWalked(std::string_view key, std::int64_t bytes, std::time_t stored) {
  const std::uint64_t hash = HashOf(key);
  const std::uint32_t size = EncodedSize(bytes);
  Part& part = PartOf(hash);
  {
    std::lock_guard<std::mutex> hold(part.mutex);
    if (SlotOf(part, TagOf(hash)) != kNone) return;
    GrowForOneMore(part);
    Insert(part, Slot(TagOf(hash), size, WalkStamp(stored)));
    ++part.count;
  }
  ++count_;
  totalBytes_ += DecodedSize(size);
}

void CacheIndex::NoteRemoved(std::string_view key) {
  const std::uint64_t hash = HashOf(key);
  Part& part = PartOf(hash);
  std::int64_t removed = 0;
  {
    std::lock_guard<std::mutex> hold(part.mutex);
    const std::size_t i = SlotOf(part, TagOf(hash));
    if (i == kNone) return;
    removed = DecodedSize(part.table[i].size);
    EraseAt(part, i);
    --part.count;
    if (part.capacity > kMinCapacity && part.count * 1000 < part.capacity * kSparsePerMille) {
      // Back to about 70 % full.
      Resize(part, Rounded(std::max(kMinCapacity, part.count * 10 / 7 + 1)));
    }
  }
  --count_;
  totalBytes_ -= removed;
}

void CacheIndex::Clear() {
  for (Part& part : parts_) {
    std::lock_guard<std::mutex> hold(part.mutex);
    count_ -= part.count;
    Resize(part, 0);
    part.count = 0;
  }
  totalBytes_ = 0;
}

std::optional<CacheIndex::Facts> CacheIndex::Find(std::string_view key) const {
  const std::uint64_t hash = HashOf(key);
  const Part& part = PartOf(hash);
  std::lock_guard<std::mutex> hold(part.mutex);
  const std::size_t i = SlotOf(part, TagOf(hash));
  if (i == kNone) return std::nullopt;
  return Facts{part.table[i].stamp, DecodedSize(part.table[i].size)};
}

std::int64_t CacheIndex::TotalBytes() const { return totalBytes_.load(); }

std::size_t CacheIndex::CopyCount() const { return count_.load(); }

std::size_t CacheIndex::TableBytes() const {
  std::size_t bytes = 0;
  for (const Part& part : parts_) {
    std::lock_guard<std::mutex> hold(part.mutex);
    bytes += part.capacity * sizeof(Slot);
  }
  return bytes;
}

}  // namespace korvane
