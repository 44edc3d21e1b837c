#pragma once

#include <cstdint>

namespace korvane {

// The proxy's counters the desktop shows, as counted since the proxy started.
struct CacheCounts {
  std::uint64_t hits = 0;            // requests answered from a stored copy
  std::uint64_t misses = 0;          // requests answered from the network
  std::uint64_t bytesFromCache = 0;  // bytes of answers from stored copies
};

}  // namespace korvane
