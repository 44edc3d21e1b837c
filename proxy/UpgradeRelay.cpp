#include "proxy/UpgradeRelay.h"

#include <poll.h>

#include <algorithm>
#include <array>

#include "config/ProxySettings.h"
#include "core/ProxyService.h"
#include "core/ProxyWorker.h"
#include "log/LogView.h"
#include "net/SendWhole.h"
#include "net/TunnelRelay.h"

namespace korvane {

namespace {

// Moves what `from` has now to `to`; false when either side ended.
bool MoveOnce(ByteStream& from, ByteStream& to, char* buffer, int capacity) {
  const int n = from.Receive(buffer, capacity, 0, nullptr);
  return n > 0 && SendWhole(to, buffer, n);
}

}  // namespace

void UpgradeRelay::Run(ProxyWorker& worker, ProxyService& service, const std::string& shown) {
  ProxySettings& settings = service.settings();
  ShowLine("-- Upgraded connection [%s] opened\r\n", shown.c_str());
  if (!worker.browser().IsPlain() || !worker.origin().IsPlain()) {
    RelayOnWorker(worker, std::max(1, settings.GetTunnelIdle()));
    ShowLine("-- Upgraded connection [%s] closed\r\n", shown.c_str());
    return;
  }
  TunnelRelay& relay = service.tunnels();
  if (!relay.Reserve(settings.GetMaxTunnels())) {
    ShowLine("-- Upgraded connection [%s] closed (too many tunnels)\r\n", shown.c_str());
    return;
  }
  const SocketHandle browser = worker.browser().Release();
  const SocketHandle server = worker.origin().Release();
  relay.Open(browser, server, [shown](const TunnelTotals& totals) {
    ShowLine("-- Upgraded connection [%s] closed, %lld bytes sent, %lld bytes received\r\n",
             shown.c_str(), static_cast<long long>(totals.sent),
             static_cast<long long>(totals.received));
  });
}

void UpgradeRelay::RelayOnWorker(ProxyWorker& worker, int idleSeconds) {
  ByteStream& browser = worker.browser();
  ByteStream& origin = worker.origin();
  std::array<char, 16384> buffer{};
  const int capacity = static_cast<int>(buffer.size());
  for (;;) {
    // Bytes a session decrypted already are not seen by the wait below.
    const bool browserAhead = browser.BytesAhead() > 0;
    const bool originAhead = origin.BytesAhead() > 0;
    pollfd fds[2] = {{browser.Descriptor(), POLLIN, 0}, {origin.Descriptor(), POLLIN, 0}};
    if (!browserAhead && !originAhead && ::poll(fds, 2, idleSeconds * 1000) <= 0) return;
    if ((browserAhead || fds[0].revents != 0) &&
        !MoveOnce(browser, origin, buffer.data(), capacity))
      return;
    if ((originAhead || fds[1].revents != 0) && !MoveOnce(origin, browser, buffer.data(), capacity))
      return;
  }
}

}  // namespace korvane
