#include "proxy/UpgradeRelay.h"

#include <algorithm>
#include <array>
#include <utility>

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

// Waits up to `idleSeconds` until `first` or `second` has bytes (or its
// end) to read: the one to read, `first` when both have; nullptr after the
// idle time, an abort or a failed wait.
ByteStream* ReadyOne(ByteStream& first, ByteStream& second, int idleSeconds) {
  // Bytes a session decrypted already are not seen by a wait on the other.
  if (second.BytesAhead() > 0) return &second;
  StreamWaitTerms idle;
  idle.timeoutSeconds = idleSeconds;
  idle.peer = &second;
  idle.peerSpeaks = true;
  switch (first.Wait(idle)) {
    case StreamWait::kReady:
    case StreamWait::kHungUp:
      return &first;
    case StreamWait::kPeerReady:
      return &second;
    default:
      return nullptr;
  }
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
  // The two take turns at being waited on first, so bytes that keep coming
  // one way never hold up the other.
  ByteStream* first = &browser;
  ByteStream* second = &origin;
  for (;;) {
    ByteStream* from = ReadyOne(*first, *second, idleSeconds);
    if (from == nullptr) return;
    ByteStream& to = from == &browser ? origin : browser;
    if (!MoveOnce(*from, to, buffer.data(), capacity)) return;
    std::swap(first, second);
  }
}

}  // namespace korvane
