#pragma once
// After a "101 Switching Protocols" to a request that asked for an upgrade
// (a WebSocket, say), both connections carry another protocol: their bytes
// are relayed as they come, both ways, until either side ends, and nothing
// is stored. No worker is held: two plain sockets go to the service's
// tunnel relay; an intercepted connection's sessions go with their sockets
// to a relay of their own on the same event thread (TlsTunnel). Either
// counts against MaxTunnels while it lasts.
//
// Runs on the worker's thread, after the 101 has reached the browser; the
// worker's sockets are given up (its streams hold no session afterwards).

#include <functional>
#include <string>

#include "net/TunnelRelay.h"

namespace korvane {

class ProxyService;
class ProxyWorker;

class UpgradeRelay {
 public:
  // Called once when the relay opens (on the worker's thread): takes the
  // request's record over and gives what finishes it at the relay's end
  // (on the event thread, with what the relay moved), so the request's one
  // access log line is written when the connection ends.
  using HandOver = std::function<TunnelRelay::EndCallback()>;

  // `shown` is the URL as the log view shows it; `handOver` may be empty
  // (the record is finished as the request ends).
  static void Run(ProxyWorker& worker, ProxyService& service, const std::string& shown,
                  const HandOver& handOver = {});

 private:
  // Either stream holds a session: both go to a TlsTunnel.
  static void RelaySessions(ProxyWorker& worker, ProxyService& service,
                            TunnelRelay::EndCallback onEnd);
};

}  // namespace korvane
