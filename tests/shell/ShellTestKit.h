#pragma once

#include <memory>
#include <string>

#include "config/ProxySettings.h"
#include "core/ProxyService.h"
#include "shell/ServiceControl.h"

namespace korvane {

// A service that is never started for real: Start and Stop are recorded (and
// Start answers as the test says); the state text comes from the real service
// over the test's own settings.
class FakeService : public ServiceControl {
 public:
  explicit FakeService(ProxySettings& settings)
      : ServiceControl(*new ProxyService(settings)), owned_(&Service()) {}

  bool Start() override {
    ++starts;
    if (onStart) onStart();
    return startResult;
  }
  void Stop() override {
    ++stops;
    if (onStop) onStop();
  }

  int OpenTunnelCount() const override { return tunnels; }
  CacheCounts ReadCacheCounts() const override { return counts; }

  int starts = 0;
  int stops = 0;
  int tunnels = 0;  // what OpenTunnelCount answers
  CacheCounts counts;  // what ReadCacheCounts answers
  bool startResult = true;
  std::function<void()> onStart;
  std::function<void()> onStop;

 private:
  std::unique_ptr<ProxyService> owned_;
};

}  // namespace korvane
