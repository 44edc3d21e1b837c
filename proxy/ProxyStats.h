#pragma once
// The counters behind the status page and the metrics: requests by result
// and bytes by source since start, a histogram of request durations, the
// open connections and tunnels, the last 100 requests, and requests and hits
// per minute over the last hour.
//
// The request pipeline calls RecordRequest once per request, with the same
// record it gives the access log, and the Opened/Closed pairs around each
// browser connection and tunnel. Threads: any. The counters are relaxed
// atomics (a reader may see one request's counts a moment apart); the ring
// of recent requests has its own mutex, held only to copy one record.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "log/AccessLog.h"
#include "proxy/MinuteHistory.h"

namespace korvane {

// How a request counts on the status page and in korvane_requests_total.
enum class RequestKind : int { kHit = 0, kMiss, kRefused, kError, kTunnel, kCount };
// "hit", "miss", "refused", "error", "tunnel".
const char* RequestKindName(RequestKind kind);
RequestKind KindOf(AccessResult result);
// Whether the bytes of an answer with `result` came from the cache.
bool IsFromCache(AccessResult result);

class ProxyStats {
 public:
  // Upper bounds (seconds) of the duration histogram's buckets; a last
  // bucket (+Inf) takes the rest.
  static constexpr std::array<double, 12> kDurationBounds = {
      0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};
  static constexpr std::size_t kRecentCount = 100;

  struct Snapshot {
    std::array<std::uint64_t, static_cast<std::size_t>(RequestKind::kCount)> requests{};
    std::uint64_t bytesFromCache = 0;
    std::uint64_t bytesFromNetwork = 0;
    // Per bucket, not cumulative; the last one is +Inf.
    std::array<std::uint64_t, kDurationBounds.size() + 1> durationBuckets{};
    std::uint64_t durationCount = 0;
    double durationSumSeconds = 0;
    std::int64_t connectionsOpen = 0;
    std::int64_t tunnelsOpen = 0;
    std::uint64_t Requests() const;
  };

  ProxyStats() = default;
  virtual ~ProxyStats() = default;
  ProxyStats(const ProxyStats&) = delete;
  ProxyStats& operator=(const ProxyStats&) = delete;

  // One finished request: counts, bytes, duration and the recent ring.
  void RecordRequest(const AccessRecord& record);
  void ConnectionOpened() { connectionsOpen_.fetch_add(1, std::memory_order_relaxed); }
  void ConnectionClosed() { connectionsOpen_.fetch_sub(1, std::memory_order_relaxed); }
  // The requests being served now (what Snapshot::connectionsOpen counts).
  [[nodiscard]] std::int64_t ConnectionsOpen() const {
    return connectionsOpen_.load(std::memory_order_relaxed);
  }
  void TunnelOpened() { tunnelsOpen_.fetch_add(1, std::memory_order_relaxed); }
  void TunnelClosed() { tunnelsOpen_.fetch_sub(1, std::memory_order_relaxed); }

  Snapshot TakeSnapshot() const;
  // The last kRecentCount requests, the newest first.
  std::vector<AccessRecord> RecentRequests() const;
  // Requests and hits per minute up to the minute of `nowMillis` (ms since
  // 1970), the oldest first; a request counts in the minute it ended.
  std::vector<MinuteHistory::Minute> LastHour(std::int64_t nowMillis) const;

 private:
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(RequestKind::kCount)> requests_{};
  std::atomic<std::uint64_t> bytesFromCache_{0};
  std::atomic<std::uint64_t> bytesFromNetwork_{0};
  std::array<std::atomic<std::uint64_t>, kDurationBounds.size() + 1> durationBuckets_{};
  std::atomic<std::uint64_t> durationMillisSum_{0};
  std::atomic<std::int64_t> connectionsOpen_{0};
  std::atomic<std::int64_t> tunnelsOpen_{0};

  mutable std::mutex recentMutex_;
  std::array<AccessRecord, kRecentCount> recent_;  // guarded by recentMutex_
  std::size_t recentNext_ = 0;                     // guarded by recentMutex_
  std::size_t recentFilled_ = 0;                   // guarded by recentMutex_
  MinuteHistory minutes_;                          // guarded by recentMutex_
};

// The process-wide counters (never destroyed).
ProxyStats& GetProxyStats();

}  // namespace korvane
