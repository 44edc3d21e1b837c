/*
 * Keeps a linked list of copies in order of use, a hash map from key to list node and a running
 * byte total, all in step under one mutex. Updates find the node through the map, then relink,
 * change or erase it in the list. Queries return copies of the records, so a caller holds nothing
 * that a later update could invalidate.
 */
#include "cache/CacheIndex.h"

#include <algorithm>

namespace korvane {

void CacheIndex::NoteUsed(std::string_view key) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return;
  // Splicing relinks the node without copying it, so the map's iterator and key view stay valid.
  order_.splice(order_.begin(), order_, it->second);
}

std::int64_t CacheIndex::NoteStored(std::string_view key, std::int64_t bytes,
                                    std::time_t stored) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = byKey_.find(key);
  if (it != byKey_.end()) {
    // The old size comes off here and the new one is added after the branch: with a total of 100,
    // replacing 30 bytes by 50 gives 70, then 120.
    totalBytes_ -= it->second->bytes;
    it->second->bytes = bytes;
    it->second->stored = stored;
    order_.splice(order_.begin(), order_, it->second);
  } else {
    order_.push_front(Copy{std::string(key), bytes, stored});
    // The view must be of the node's key, since the caller's characters may not outlive the call.
    byKey_.emplace(std::string_view(order_.front().key), order_.begin());
  }
  totalBytes_ += bytes;
  return totalBytes_;
}

void CacheIndex::NoteRemoved(std::string_view key) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return;
  const Order::iterator node = it->second;
  totalBytes_ -= node->bytes;
  byKey_.erase(it);  // before the node whose key it views
  order_.erase(node);
}

void CacheIndex::MergeWalked(std::vector<Copy> walked) {
  // Newest first, each appended at the back: the oldest end up last.
  std::sort(walked.begin(), walked.end(),
            [](const Copy& a, const Copy& b) { return a.stored > b.stored; });
  std::lock_guard<std::mutex> hold(mutex_);
  byKey_.reserve(byKey_.size() + walked.size());
  // A key that occurs twice in the walk is added once, with its newest time.
  for (Copy& copy : walked) {
    if (byKey_.count(copy.key) != 0) continue;  // a hit or store of this run knows better
    totalBytes_ += copy.bytes;
    order_.push_back(std::move(copy));
    byKey_.emplace(std::string_view(order_.back().key), std::prev(order_.end()));
  }
}

void CacheIndex::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  byKey_.clear();
  order_.clear();
  totalBytes_ = 0;
}

std::vector<CacheIndex::Copy> CacheIndex::LeastRecent(std::size_t count) const {
  std::vector<Copy> out;
  std::lock_guard<std::mutex> hold(mutex_);
  out.reserve(std::min(count, order_.size()));
  for (auto it = order_.rbegin(); it != order_.rend() && out.size() < count; ++it) {
    out.push_back(*it);
  }
  return out;
}

std::vector<CacheIndex::Copy> CacheIndex::Listing(std::string_view keyPrefix, std::size_t limit,
                                                  std::size_t& matched) const {
  std::vector<Copy> out;
  matched = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const Copy& copy : order_) {
      if (copy.key.compare(0, keyPrefix.size(), keyPrefix) != 0) continue;
      ++matched;
      out.push_back(copy);
    }
  }
  std::sort(out.begin(), out.end(), [](const Copy& a, const Copy& b) { return a.key < b.key; });
  // The cut must follow the sort, because the list is in order of use; five matches with a limit
  // of two return the two lowest keys and leave matched at 5.
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::int64_t CacheIndex::TotalBytes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return totalBytes_;
}

std::size_t CacheIndex::CopyCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return order_.size();
}

}  // namespace korvane
