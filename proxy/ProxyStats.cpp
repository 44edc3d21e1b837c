#include "proxy/ProxyStats.h"

namespace korvane {

const char* RequestKindName(RequestKind kind) {
  switch (kind) {
    case RequestKind::kHit: return "hit";
    case RequestKind::kMiss: return "miss";
    case RequestKind::kRefused: return "refused";
    case RequestKind::kError: return "error";
    case RequestKind::kTunnel: return "tunnel";
    case RequestKind::kCount: break;
  }
  return "error";
}

// kNone leaves the switch and counts as an error, so every result lands in some counter.
RequestKind KindOf(AccessResult result) {
  switch (result) {
    case AccessResult::kHit:
    case AccessResult::kOfflineHit:
    case AccessResult::kRefreshUnmodified: return RequestKind::kHit;
    case AccessResult::kMiss:
    case AccessResult::kRefreshModified: return RequestKind::kMiss;
    case AccessResult::kDenied: return RequestKind::kRefused;
    case AccessResult::kTunnel: return RequestKind::kTunnel;
    case AccessResult::kNone: break;
  }
  return RequestKind::kError;
}

bool IsFromCache(AccessResult result) { return KindOf(result) == RequestKind::kHit; }

std::uint64_t ProxyStats::Snapshot::Requests() const {
  std::uint64_t total = 0;
  for (std::uint64_t n : requests) total += n;
  return total;
}

void ProxyStats::RecordRequest(const AccessRecord& record) {
  const RequestKind kind = KindOf(record.result);
  requests_[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t bytes = record.bytes > 0 ? static_cast<std::uint64_t>(record.bytes) : 0;
  if (kind == RequestKind::kHit) {
    bytesFromCache_.fetch_add(bytes, std::memory_order_relaxed);
  } else if (kind == RequestKind::kMiss || kind == RequestKind::kTunnel) {
    bytesFromNetwork_.fetch_add(bytes, std::memory_order_relaxed);
  }
  const std::int64_t millis = record.elapsedMillis > 0 ? record.elapsedMillis : 0;
  const double seconds = static_cast<double>(millis) / 1000.0;
  std::size_t bucket = 0;
  while (bucket < kDurationBounds.size() && seconds > kDurationBounds[bucket]) ++bucket;
  durationBuckets_[bucket].fetch_add(1, std::memory_order_relaxed);
  durationMillisSum_.fetch_add(static_cast<std::uint64_t>(millis), std::memory_order_relaxed);

  std::lock_guard<std::mutex> hold(recentMutex_);
  recent_[recentNext_] = record;
  recentNext_ = (recentNext_ + 1) % kRecentCount;
  if (recentFilled_ < kRecentCount) ++recentFilled_;
  minutes_.Note(record.startMillis + millis, kind == RequestKind::kHit);
}

ProxyStats::Snapshot ProxyStats::TakeSnapshot() const {
  Snapshot s;
  for (std::size_t i = 0; i < requests_.size(); ++i) {
    s.requests[i] = requests_[i].load(std::memory_order_relaxed);
  }
  s.bytesFromCache = bytesFromCache_.load(std::memory_order_relaxed);
  s.bytesFromNetwork = bytesFromNetwork_.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < durationBuckets_.size(); ++i) {
    s.durationBuckets[i] = durationBuckets_[i].load(std::memory_order_relaxed);
    // Summed from the values just read, so the count matches the copied buckets even while
    // requests are being recorded.
    s.durationCount += s.durationBuckets[i];
  }
  s.durationSumSeconds =
      static_cast<double>(durationMillisSum_.load(std::memory_order_relaxed)) / 1000.0;
  s.connectionsOpen = connectionsOpen_.load(std::memory_order_relaxed);
  s.tunnelsOpen = tunnelsOpen_.load(std::memory_order_relaxed);
  return s;
}

std::vector<MinuteHistory::Minute> ProxyStats::LastHour(std::int64_t nowMillis) const {
  std::lock_guard<std::mutex> hold(recentMutex_);
  return minutes_.LastHour(nowMillis);
}

std::vector<AccessRecord> ProxyStats::RecentRequests() const {
  std::lock_guard<std::mutex> hold(recentMutex_);
  std::vector<AccessRecord> out;
  out.reserve(recentFilled_);
  for (std::size_t i = 0; i < recentFilled_; ++i) {
    // Adding kRecentCount first keeps the unsigned index from wrapping below zero: with
    // recentNext_ at 3 and a full ring, i = 0 reads slot 2 and i = 3 reads slot 99.
    out.push_back(recent_[(recentNext_ + kRecentCount - 1 - i) % kRecentCount]);
  }
  return out;
}

ProxyStats& GetProxyStats() {
  // Left undeleted so that threads still counting during exit have a live object.
  static ProxyStats* const stats = new ProxyStats;
  return *stats;
}

}  // namespace korvane
