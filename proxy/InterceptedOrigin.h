#pragma once
// The origin side of one intercepted browser connection: a TLS session to
// the tunnel's host and port over the worker's serverSocket (directly, or
// with UseProxy inside a tunnel the upstream proxy opens on CONNECT), its
// chain and name verified (there is no way to skip that), kept from one
// request to the next while the server keeps the connection open. A new
// session resumes the last one to the same host and port when the server
// allows.
//
// Made by the request road for the lifetime of one intercepted browser
// connection, on the worker's thread; used by that worker alone.

#include <cstdint>
#include <memory>
#include <string>

#include "net/TlsSessionPool.h"
#include "net/TlsStream.h"

namespace korvane {

class Interception;
class ProxySettings;
class ProxyWorker;

class InterceptedOrigin {
 public:
  enum class Opened {
    kDone,          // the session stands; the worker's origin stream is it
    kNoConnection,  // the server (or the upstream proxy) could not be reached
    kRefusedUpstream,  // the upstream proxy did not open the tunnel (reason() has its status)
    kUntrusted,     // its certificate failed the check (reason() says why)
    kFailed,        // the TLS handshake failed otherwise (reason() says what)
  };

  InterceptedOrigin(ProxyWorker& worker, ProxySettings& settings, Interception& interception,
                    std::string host, std::uint16_t port);
  ~InterceptedOrigin();  // Drop
  InterceptedOrigin(const InterceptedOrigin&) = delete;
  InterceptedOrigin& operator=(const InterceptedOrigin&) = delete;

  [[nodiscard]] const std::string& host() const { return host_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Whether the last Open went through the upstream proxy.
  [[nodiscard]] bool viaProxy() const { return viaProxy_; }

  // Takes the session kept after the last answer, or one an earlier
  // browser connection left in the shared pool, when the server has not
  // closed it: true, and the worker's origin stream is it.
  bool Reuse();
  // Drops any session, connects to the server and makes a new one. The
  // first Open uses the connection the worker's serverSocket already holds
  // when it was made with this object (the tunnel's own, to the server or
  // through the upstream proxy).
  Opened Open();
  [[nodiscard]] const std::string& reason() const { return reason_; }
  // After an answer whose end was known and whose server keeps the
  // connection: the next request may Reuse it.
  void Keep() { kept_ = stream_ != nullptr; }
  // The session kept for a next request when it goes through the upstream
  // proxy (which the shared pool does not keep), given up so that it can
  // wait with its browser connection; handle kNoSocket when there is none.
  TlsSessionPool::Kept GiveUpKeptThroughProxy();
  // Takes such a connection back (after the browser connection waited): the
  // next Reuse finds it.
  void Adopt(TlsSessionPool::Kept kept);
  // Ends the session (a kept one goes to the shared pool) and closes the
  // worker's connection; the worker's origin stream is its socket again.
  void Drop();

 private:
  // Connects serverSocket to the server, or to the upstream proxy and has
  // it open a tunnel to the server.
  Opened Reach();
  // Sends CONNECT to the upstream proxy and reads its answer's header.
  bool AskUpstreamForTunnel();
  bool TakePooled();
  [[nodiscard]] std::string SessionKey() const;

  ProxyWorker& worker_;
  ProxySettings& settings_;
  Interception& interception_;
  const std::string host_;
  const std::uint16_t port_;
  bool connectedEarly_;  // serverSocket was connected when this was made
  std::unique_ptr<TlsStream> stream_;
  bool kept_ = false;
  bool viaProxy_ = false;
  std::string reason_;
};

}  // namespace korvane
