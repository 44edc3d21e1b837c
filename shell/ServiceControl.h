#pragma once

#include <string>

#include "shell/CacheCounts.h"

namespace korvane {

class ProxyService;
class ProxySettings;

// What the desktop program needs of the proxy service: Start once before any
// window exists, Stop once at exit, and the state text for the tray tip.
// Forwards to a ProxyService; tests derive from it to watch the order of
// events or to make Start fail. The state text and the tunnel count are read
// on the GUI thread.
class ServiceControl {
 public:
  explicit ServiceControl(ProxyService& service);
  virtual ~ServiceControl();

  ServiceControl(const ServiceControl&) = delete;
  ServiceControl& operator=(const ServiceControl&) = delete;

  // True when the proxy accepts connections; the service has shown its own
  // message when it answers false.
  virtual bool Start();
  virtual void Stop();
  // "Korvane" followed by the state suffix.
  virtual std::string StateSummary() const;
  // Tunnels open now.
  virtual int OpenTunnelCount() const;
  // The proxy's hit and byte counters since it started (any thread may be
  // counting meanwhile; the reading is a moment's).
  virtual CacheCounts ReadCacheCounts() const;

  ProxyService& Service() const { return service_; }
  ProxySettings& Settings() const;

 private:
  ProxyService& service_;
};

}  // namespace korvane
