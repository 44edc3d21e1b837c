#include "proxy/UpgradeRelay.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "config/ProxySettings.h"
#include "core/ProxyService.h"
#include "core/ProxyWorker.h"
#include "log/LogView.h"
#include "net/TlsStream.h"
#include "net/TlsTunnel.h"
#include "net/TunnelRelay.h"

namespace korvane {

namespace {

// The connection under `stream` with its session (none for a plain one);
// the worker's socket and stream give both up.
TlsTunnel::Side TakeSide(ByteStream& stream, NetSocket& socket) {
  TlsTunnel::Side side;
  if (auto* tls = dynamic_cast<TlsStream*>(&stream)) side.session = tls->TakeSession();
  side.handle = socket.Release();
  return side;
}

// The record first: whoever sees the view's line finds it written.
void Closed(const std::string& shown, const TunnelRelay::EndCallback& record,
            const TunnelTotals& totals) {
  if (record) record(totals);
  ShowLine("-- Upgraded connection [%s] closed, %lld bytes sent, %lld bytes received\r\n",
           shown.c_str(), static_cast<long long>(totals.sent),
           static_cast<long long>(totals.received));
}

}  // namespace

void UpgradeRelay::Run(ProxyWorker& worker, ProxyService& service, const std::string& shown,
                       const HandOver& handOver) {
  ProxySettings& settings = service.settings();
  ShowLine("-- Upgraded connection [%s] opened\r\n", shown.c_str());
  TunnelRelay& relay = service.tunnels();
  if (!relay.Reserve(settings.GetMaxTunnels())) {
    ShowLine("-- Upgraded connection [%s] closed (too many tunnels)\r\n", shown.c_str());
    return;
  }
  TunnelRelay::EndCallback record = handOver ? handOver() : nullptr;
  TunnelRelay::EndCallback onEnd = [shown, record](const TunnelTotals& totals) {
    Closed(shown, record, totals);
  };
  if (!worker.browser().IsPlain() || !worker.origin().IsPlain()) {
    RelaySessions(worker, service, std::move(onEnd));
    return;
  }
  const SocketHandle browser = worker.browser().Release();
  const SocketHandle server = worker.origin().Release();
  relay.Open(browser, server, std::move(onEnd));
}

void UpgradeRelay::RelaySessions(ProxyWorker& worker, ProxyService& service,
                                 TunnelRelay::EndCallback onEnd) {
  TunnelRelay& relay = service.tunnels();
  TlsTunnel::Side browser = TakeSide(worker.browser(), worker.clientSocket);
  TlsTunnel::Side server = TakeSide(worker.origin(), worker.serverSocket);
  const std::chrono::milliseconds idle =
      std::chrono::seconds(std::max(1, service.settings().GetTunnelIdle()));
  // The place held against MaxTunnels is given back when the relay ends,
  // just before it closes both connections.
  TlsTunnel::Open(service.eventLoop(), std::move(browser), std::move(server), idle,
                  [onEnd = std::move(onEnd), &relay](const TunnelTotals& totals) {
                    onEnd(totals);
                    relay.Unreserve();
                  });
}

}  // namespace korvane
