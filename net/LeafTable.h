#pragma once
// The leaf certificates minted in this run, one per host, so a host is
// signed once rather than at every connection. Bounded: past `capacity`
// hosts the one used longest ago is dropped (its connections keep their
// shared copy). A leaf within a day of its end is minted anew.
//
// Threads: every member may be called from any thread; one mutex guards the
// table and is never held while minting.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "net/MintedLeaf.h"

namespace korvane {

class LocalAuthority;

class LeafTable {
 public:
  static constexpr std::size_t kDefaultCapacity = 1000;

  // `authority` must be ready and outlive the table.
  explicit LeafTable(const LocalAuthority& authority, std::size_t capacity = kDefaultCapacity);
  LeafTable(const LeafTable&) = delete;
  LeafTable& operator=(const LeafTable&) = delete;

  // The leaf for `host` (compared without regard to ASCII case), minted
  // now when the table has none that lasts past tomorrow. nullptr when the
  // authority will not sign the name (see LocalAuthority::Mint).
  std::shared_ptr<const MintedLeaf> Get(std::string_view host, std::int64_t now);

  [[nodiscard]] std::size_t size() const;
  // How many leaves this table has minted.
  [[nodiscard]] std::uint64_t minted() const;

 private:
  using Recency = std::list<std::string>;
  struct Slot {
    std::shared_ptr<const MintedLeaf> leaf;
    Recency::iterator place;
  };
  std::shared_ptr<const MintedLeaf> Find(const std::string& key, std::int64_t now);
  void Keep(const std::string& key, std::shared_ptr<const MintedLeaf> leaf);

  const LocalAuthority& authority_;
  const std::size_t capacity_;
  mutable std::mutex lock_;
  Recency recency_;                              // guarded by lock_, most recent first
  std::unordered_map<std::string, Slot> slots_;  // guarded by lock_
  std::uint64_t minted_ = 0;                     // guarded by lock_
};

}  // namespace korvane
