#pragma once
// Requests and hits per minute over the last hour, for the status page's
// chart: a ring of kMinutes slots, each for one minute since 1970 (UTC). A
// slot is taken over by a later minute, so a quiet minute reads as zero.
//
// Threads: none of its own; ProxyStats guards it with its mutex.

#include <array>
#include <cstdint>
#include <vector>

namespace korvane {

class MinuteHistory {
 public:
  static constexpr int kMinutes = 60;

  struct Minute {
    std::int64_t minute = 0;  // minutes since 1970 (UTC)
    std::uint32_t requests = 0;
    std::uint32_t hits = 0;
  };

  // One request that ended at `millis` (ms since 1970); `hit`: from the cache.
  void Note(std::int64_t millis, bool hit);
  // The kMinutes minutes up to and including the one of `nowMillis`, the
  // oldest first; minutes without requests (and requests said to end after
  // now) count nothing.
  std::vector<Minute> LastHour(std::int64_t nowMillis) const;

 private:
  std::array<Minute, kMinutes> slots_{};
};

}  // namespace korvane
