#include "proxy/InterceptedOrigin.h"

#include "core/ProxyWorker.h"
#include "net/Interception.h"
#include "net/NetSocket.h"

namespace korvane {

InterceptedOrigin::InterceptedOrigin(ProxyWorker& worker, Interception& interception,
                                     std::string host, std::uint16_t port)
    : worker_(worker), interception_(interception), host_(std::move(host)), port_(port) {}

InterceptedOrigin::~InterceptedOrigin() { Drop(); }

bool InterceptedOrigin::Reuse() {
  const bool kept = kept_;
  kept_ = false;
  if (!kept || stream_ == nullptr) return false;
  // A server that closed meanwhile (or sent anything unasked) is not reused.
  if (!worker_.serverSocket.IsAlive() || stream_->BytesAhead() > 0) {
    Drop();
    return false;
  }
  worker_.SetOriginStream(stream_.get());
  return true;
}

InterceptedOrigin::Opened InterceptedOrigin::Open() {
  Drop();
  reason_.clear();
  if (!worker_.serverSocket.Connect(host_, port_)) return Opened::kNoConnection;
  stream_ = std::make_unique<TlsStream>(worker_.serverSocket);
  const TlsHandshake shake = stream_->Connect(interception_.originSide(), host_, port_);
  if (shake == TlsHandshake::kDone) {
    worker_.SetOriginStream(stream_.get());
    return Opened::kDone;
  }
  reason_ = stream_->reason();
  const bool untrusted = shake == TlsHandshake::kCertificate;
  Drop();
  if (reason_.empty()) reason_ = "the connection ended during the handshake";
  return untrusted ? Opened::kUntrusted : Opened::kFailed;
}

void InterceptedOrigin::Drop() {
  kept_ = false;
  worker_.SetOriginStream(nullptr);
  stream_.reset();
  worker_.serverSocket.Close();
}

}  // namespace korvane
