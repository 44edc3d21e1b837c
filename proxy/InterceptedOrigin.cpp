#include "proxy/InterceptedOrigin.h"

#include <unistd.h>

#include <cstdlib>

#include "base/Clock.h"
#include "config/ProxySettings.h"
#include "core/ProxyWorker.h"
#include "http/HttpMessage.h"
#include "http/HttpResponse.h"
#include "http/UrlComponents.h"
#include "net/SendWhole.h"
#include "net/Interception.h"
#include "net/NetSocket.h"

namespace korvane {

InterceptedOrigin::InterceptedOrigin(ProxyWorker& worker, ProxySettings& settings,
                                     Interception& interception, std::string host,
                                     std::uint16_t port)
    : worker_(worker),
      settings_(settings),
      interception_(interception),
      host_(std::move(host)),
      port_(port),
      connectedEarly_(worker.serverSocket.IsOpen()) {}

InterceptedOrigin::~InterceptedOrigin() { Drop(); }

bool InterceptedOrigin::Reuse() {
  const bool kept = kept_;
  kept_ = false;
  // A server that closed meanwhile (or sent anything unasked) is not reused.
  if (kept && stream_ != nullptr && worker_.serverSocket.IsAlive() && stream_->BytesAhead() == 0 &&
      stream_->MadeWith(interception_.originSide())) {
    worker_.SetOriginStream(stream_.get());
    return true;
  }
  // A session left over goes; the tunnel's own early connection stays for
  // Open unless the pool has a session ready.
  if (stream_ != nullptr) Drop();
  return TakePooled();
}

bool InterceptedOrigin::TakePooled() {
  if (settings_.GetKeepAlive() == 0 || settings_.GetUseProxy() != 0) return false;
  TlsSessionPool::Kept pooled = interception_.originConnections().Take(SessionKey());
  if (pooled.handle == kNoSocket) return false;
  // One verified against roots loaded before the last reload is not used.
  if (!interception_.originSide().MadeNow(pooled.session.get())) {
    pooled.session.reset();
    ::close(pooled.handle);
    return false;
  }
  worker_.serverSocket.Close();
  connectedEarly_ = false;
  if (!worker_.serverSocket.Attach(pooled.handle)) {
    ::close(pooled.handle);
    return false;
  }
  stream_ = std::make_unique<TlsStream>(worker_.serverSocket, std::move(pooled.session),
                                        SessionKey());
  worker_.SetOriginStream(stream_.get());
  return true;
}

std::string InterceptedOrigin::SessionKey() const { return host_ + ":" + std::to_string(port_); }

InterceptedOrigin::Opened InterceptedOrigin::Open() {
  // The connection the tunnel made to check the server is used for the
  // first session, unless the server has closed it meanwhile.
  const bool early = connectedEarly_ && worker_.serverSocket.IsAlive();
  connectedEarly_ = false;
  reason_.clear();
  if (early) {
    viaProxy_ = settings_.GetUseProxy() != 0;
  } else {
    Drop();
    const Opened reached = Reach();
    if (reached != Opened::kDone) {
      Drop();
      return reached;
    }
  }
  stream_ = std::make_unique<TlsStream>(worker_.serverSocket);
  const TlsHandshake shake = stream_->Connect(interception_.originSide(), host_, port_);
  if (shake == TlsHandshake::kDone) {
    worker_.SetOriginStream(stream_.get());
    return Opened::kDone;
  }
  // A server that gave up on the early connection gets one new one.
  if (early && (shake == TlsHandshake::kClosed || shake == TlsHandshake::kFailed)) return Open();
  reason_ = stream_->reason();
  const bool untrusted = shake == TlsHandshake::kCertificate;
  Drop();
  if (reason_.empty()) reason_ = "the connection ended during the handshake";
  return untrusted ? Opened::kUntrusted : Opened::kFailed;
}

InterceptedOrigin::Opened InterceptedOrigin::Reach() {
  viaProxy_ = settings_.GetUseProxy() != 0;
  if (!viaProxy_) {
    return worker_.serverSocket.Connect(host_, port_) ? Opened::kDone : Opened::kNoConnection;
  }
  const auto proxyPort = static_cast<std::uint16_t>(std::atoi(settings_.GetProxyPort().c_str()));
  if (!worker_.serverSocket.Connect(settings_.GetProxyAddr(), proxyPort))
    return Opened::kNoConnection;
  return AskUpstreamForTunnel() ? Opened::kDone : Opened::kRefusedUpstream;
}

bool InterceptedOrigin::AskUpstreamForTunnel() {
  const std::string authority = BracketedHost(host_) + ":" + std::to_string(port_);
  const std::string connect =
      "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
  NetSocket& upstream = worker_.serverSocket;
  if (!SendWhole(upstream, connect.data(), static_cast<int>(connect.size()))) {
    reason_ = "the CONNECT could not be sent";
    return false;
  }
  HttpResponse answer;
  char* const buffer = worker_.ioBuffer.data();
  const HeaderWait wait{Clock::Now() + settings_.GetTimeout(), 0, &worker_.browser()};
  if (answer.ReadHeaderWithin(upstream, buffer, ProxyWorker::kBufferSize, wait) !=
      HeaderOutcome::kComplete) {
    reason_ = "no answer to CONNECT";
    return false;
  }
  const std::string status(answer.statusCode());
  if (!status.empty() && status[0] == '2') return true;
  reason_ = "the upstream proxy answered " + status;
  return false;
}

TlsSessionPool::Kept InterceptedOrigin::GiveUpKeptThroughProxy() {
  TlsSessionPool::Kept kept;
  if (!kept_ || stream_ == nullptr || !viaProxy_ || !worker_.serverSocket.IsAlive() ||
      stream_->BytesAhead() > 0 || !stream_->MadeWith(interception_.originSide())) {
    return kept;
  }
  worker_.SetOriginStream(nullptr);
  kept.session = stream_->TakeSession();
  kept.handle = worker_.serverSocket.Release();
  stream_.reset();
  kept_ = false;
  return kept;
}

void InterceptedOrigin::Adopt(TlsSessionPool::Kept kept) {
  if (kept.handle == kNoSocket) return;
  worker_.serverSocket.Close();
  if (!worker_.serverSocket.Attach(kept.handle)) {
    kept.session.reset();
    ::close(kept.handle);
    return;
  }
  connectedEarly_ = false;
  stream_ = std::make_unique<TlsStream>(worker_.serverSocket, std::move(kept.session), SessionKey());
  viaProxy_ = true;
  kept_ = true;
}

void InterceptedOrigin::Drop() {
  worker_.SetOriginStream(nullptr);
  // A connection the server keeps open outlives this browser connection in
  // the shared pool (like plain ones, with keep-alive on and no upstream
  // proxy in between).
  if (kept_ && stream_ != nullptr && settings_.GetKeepAlive() != 0 && !viaProxy_ &&
      worker_.serverSocket.IsAlive() && stream_->BytesAhead() == 0) {
    SslPtr session = stream_->TakeSession();
    const SocketHandle handle = worker_.serverSocket.Release();
    interception_.originConnections().Put(SessionKey(),
                                          TlsSessionPool::Kept{handle, std::move(session)});
  }
  kept_ = false;
  stream_.reset();
  worker_.serverSocket.Close();
}

}  // namespace korvane
