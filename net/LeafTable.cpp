#include "net/LeafTable.h"

#include "base/AsciiCase.h"
#include "net/LocalAuthority.h"

namespace korvane {

namespace {
constexpr std::int64_t kRenewBefore = 86400;  // a day's margin before a leaf's end
}

LeafTable::LeafTable(const LocalAuthority& authority, std::size_t capacity)
    : authority_(authority), capacity_(capacity == 0 ? 1 : capacity) {}

std::shared_ptr<const MintedLeaf> LeafTable::Get(std::string_view host, std::int64_t now) {
  std::string key(host);
  for (char& c : key) c = ascii::ToLower(c);
  if (auto kept = Find(key, now)) return kept;
  std::shared_ptr<const MintedLeaf> leaf = authority_.Mint(key, now);
  if (leaf) Keep(key, leaf);
  return leaf;
}

std::shared_ptr<const MintedLeaf> LeafTable::Find(const std::string& key, std::int64_t now) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = slots_.find(key);
  if (found == slots_.end()) return nullptr;
  if (found->second.leaf->notAfter - now < kRenewBefore) return nullptr;
  recency_.splice(recency_.begin(), recency_, found->second.place);
  return found->second.leaf;
}

void LeafTable::Keep(const std::string& key, std::shared_ptr<const MintedLeaf> leaf) {
  std::lock_guard<std::mutex> hold(lock_);
  ++minted_;
  auto found = slots_.find(key);
  if (found != slots_.end()) {
    // Minted twice at once, or renewed: the newer one stays.
    found->second.leaf = std::move(leaf);
    recency_.splice(recency_.begin(), recency_, found->second.place);
    return;
  }
  while (slots_.size() >= capacity_ && !recency_.empty()) {
    slots_.erase(recency_.back());
    recency_.pop_back();
  }
  recency_.push_front(key);
  slots_.emplace(key, Slot{std::move(leaf), recency_.begin()});
}

std::size_t LeafTable::size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return slots_.size();
}

std::uint64_t LeafTable::minted() const {
  std::lock_guard<std::mutex> hold(lock_);
  return minted_;
}

}  // namespace korvane
