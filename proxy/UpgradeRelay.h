#pragma once
// After a "101 Switching Protocols" to a request that asked for an upgrade
// (a WebSocket, say), both connections carry another protocol: their bytes
// are relayed as they come, both ways, until either side ends, and nothing
// is stored. Two plain sockets go to the service's tunnel relay, so no
// worker is held; an intercepted connection's sessions live on this worker,
// which relays them itself until the end or the tunnel idle limit.
//
// Runs on the worker's thread, after the 101 has reached the browser.

#include <string>

namespace korvane {

class ProxyService;
class ProxyWorker;

class UpgradeRelay {
 public:
  // `shown` is the URL as the log view shows it.
  static void Run(ProxyWorker& worker, ProxyService& service, const std::string& shown);

 private:
  // Both streams are encrypted or one is: relayed here, on the worker.
  static void RelayOnWorker(ProxyWorker& worker, int idleSeconds);
};

}  // namespace korvane
