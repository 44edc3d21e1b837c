#include "shell/ServiceControl.h"

#include "core/ProxyService.h"
#include "proxy/ProxyStats.h"

namespace korvane {

ServiceControl::ServiceControl(ProxyService& service) : service_(service) {}

ServiceControl::~ServiceControl() = default;

bool ServiceControl::Start() { return service_.Start(); }

void ServiceControl::Stop() { service_.Stop(); }

std::string ServiceControl::StateSummary() const { return service_.StateSummary(); }

int ServiceControl::OpenTunnelCount() const { return service_.OpenTunnelCount(); }

CacheCounts ServiceControl::ReadCacheCounts() const {
  const ProxyStats::Snapshot s = GetProxyStats().TakeSnapshot();
  CacheCounts counts;
  counts.hits = s.requests[static_cast<std::size_t>(RequestKind::kHit)];
  counts.misses = s.requests[static_cast<std::size_t>(RequestKind::kMiss)];
  counts.bytesFromCache = s.bytesFromCache;
  return counts;
}

ProxySettings& ServiceControl::Settings() const { return service_.settings(); }

}  // namespace korvane
