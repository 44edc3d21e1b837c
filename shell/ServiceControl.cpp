/*
 * Passes calls straight on to the ProxyService given at construction. It is held by reference, so
 * it must outlive this object; no state is cached here.
 */
#include "shell/ServiceControl.h"

#include "core/ProxyService.h"

namespace korvane {

ServiceControl::ServiceControl(ProxyService& service) : service_(service) {}

ServiceControl::~ServiceControl() = default;

bool ServiceControl::Start() { return service_.Start(); }

void ServiceControl::Stop() { service_.Stop(); }

std::string ServiceControl::StateSummary() const { return service_.StateSummary(); }

int ServiceControl::OpenTunnelCount() const { return service_.OpenTunnelCount(); }

ProxySettings& ServiceControl::Settings() const { return service_.settings(); }

}  // namespace korvane
