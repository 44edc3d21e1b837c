#include "cache/CacheIndex.h"

#include <algorithm>
#include <functional>

namespace korvane {

namespace {

// The table grows by a quarter when it would be more than 85 % full and
// shrinks when less than a third is used, so that it stays between 68 and
// 85 % full (16 / 0.68 = 23.5 bytes a copy) except after many removals.
constexpr std::size_t kMinCapacity = 64;
constexpr std::size_t kFullPerMille = 850;
constexpr std::size_t kSparsePerMille = 330;
// Sizes of 2 GiB and more are kept in KiB with this bit set.
constexpr std::uint32_t kKiBFlag = 0x80000000u;
// Walked copies' stamps count seconds from here (2000-01-01 UTC), so that
// they stay below the run's stamps until 2068.
constexpr std::time_t kWalkEpoch = 946684800;

}  // namespace

CacheIndex::CacheIndex(std::uint32_t firstRunStamp)
    : firstRunStamp_(firstRunStamp), nextStamp_(firstRunStamp) {}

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

std::size_t CacheIndex::Home(std::uint64_t hash) const {
  return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * slots_.size()) >> 64);
}

std::size_t CacheIndex::SlotOf(std::uint64_t hash) const {
  if (slots_.empty()) return kNone;
  for (std::size_t i = Home(hash);; i = Next(i)) {
    if (slots_[i].hash == hash) return i;
    if (slots_[i].hash == 0) return kNone;
  }
}

void CacheIndex::Insert(const Slot& slot) {
  std::size_t i = Home(slot.hash);
  while (slots_[i].hash != 0) i = Next(i);
  slots_[i] = slot;
}

void CacheIndex::EraseAt(std::size_t i) {
  // Linear probing without tombstones: every later slot of the run that
  // could live at the hole moves back into it.
  for (std::size_t j = Next(i); slots_[j].hash != 0; j = Next(j)) {
    const std::size_t home = Home(slots_[j].hash);
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i] = Slot{};
}

void CacheIndex::Resize(std::size_t capacity) {
  std::vector<Slot> old;
  old.swap(slots_);
  if (capacity == 0) return;
  slots_ = std::vector<Slot>(capacity);
  for (const Slot& slot : old) {
    if (slot.hash != 0) Insert(slot);
  }
}

void CacheIndex::GrowForOneMore() {
  const std::size_t capacity = slots_.size();
  if ((count_ + 1) * 1000 <= capacity * kFullPerMille) return;
  Resize(std::max(kMinCapacity, capacity + capacity / 4));
}

std::uint32_t CacheIndex::NextStamp() {
  if (nextStamp_ == UINT32_MAX) RenumberRunStamps();
  return nextStamp_++;
}

void CacheIndex::RenumberRunStamps() {
  // The run's stamps, in order, become firstRunStamp_, firstRunStamp_ + 1,
  // ...: the order is kept and the counter starts again behind them.
  std::vector<std::uint32_t> used;
  for (const Slot& slot : slots_) {
    if (slot.hash != 0 && slot.stamp >= firstRunStamp_) used.push_back(slot.stamp);
  }
  std::sort(used.begin(), used.end());
  for (Slot& slot : slots_) {
    if (slot.hash == 0 || slot.stamp < firstRunStamp_) continue;
    const auto rank = std::lower_bound(used.begin(), used.end(), slot.stamp) - used.begin();
    slot.stamp = firstRunStamp_ + static_cast<std::uint32_t>(rank);
  }
  nextStamp_ = firstRunStamp_ + static_cast<std::uint32_t>(used.size());
}

void CacheIndex::NoteUsed(std::string_view key) {
  const std::uint64_t hash = HashOf(key);
  std::lock_guard<std::mutex> hold(mutex_);
  const std::size_t i = SlotOf(hash);
  if (i != kNone) slots_[i].stamp = NextStamp();
}

std::int64_t CacheIndex::NoteStored(std::string_view key, std::int64_t bytes) {
  const std::uint64_t hash = HashOf(key);
  const std::uint32_t size = EncodedSize(bytes);
  std::lock_guard<std::mutex> hold(mutex_);
  const std::size_t i = SlotOf(hash);
  if (i != kNone) {
    totalBytes_ -= DecodedSize(slots_[i].size);
    slots_[i].size = size;
    slots_[i].stamp = NextStamp();
  } else {
    GrowForOneMore();
    Insert(Slot{hash, size, NextStamp()});
    ++count_;
  }
  totalBytes_ += DecodedSize(size);
  return totalBytes_;
}

void CacheIndex::NoteWalked(std::string_view key, std::int64_t bytes, std::time_t stored) {
  const std::uint64_t hash = HashOf(key);
  const std::uint32_t size = EncodedSize(bytes);
  std::lock_guard<std::mutex> hold(mutex_);
  if (SlotOf(hash) != kNone) return;
  GrowForOneMore();
  Insert(Slot{hash, size, WalkStamp(stored)});
  ++count_;
  totalBytes_ += DecodedSize(size);
}

void CacheIndex::NoteRemoved(std::string_view key) {
  const std::uint64_t hash = HashOf(key);
  std::lock_guard<std::mutex> hold(mutex_);
  const std::size_t i = SlotOf(hash);
  if (i == kNone) return;
  totalBytes_ -= DecodedSize(slots_[i].size);
  EraseAt(i);
  --count_;
  if (slots_.size() > kMinCapacity && count_ * 1000 < slots_.size() * kSparsePerMille) {
    // Back to about 70 % full.
    Resize(std::max(kMinCapacity, count_ * 10 / 7 + 1));
  }
}

void CacheIndex::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  Resize(0);
  count_ = 0;
  totalBytes_ = 0;
}

std::optional<CacheIndex::Facts> CacheIndex::Find(std::string_view key) const {
  const std::uint64_t hash = HashOf(key);
  std::lock_guard<std::mutex> hold(mutex_);
  const std::size_t i = SlotOf(hash);
  if (i == kNone) return std::nullopt;
  return Facts{slots_[i].stamp, DecodedSize(slots_[i].size)};
}

std::int64_t CacheIndex::TotalBytes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return totalBytes_;
}

std::size_t CacheIndex::CopyCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return count_;
}

std::size_t CacheIndex::TableBytes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return slots_.size() * sizeof(Slot);
}

}  // namespace korvane
