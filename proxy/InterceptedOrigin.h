#pragma once
// The origin side of one intercepted browser connection: a TLS session to
// the tunnel's host and port over the worker's serverSocket, its chain and
// name verified (there is no way to skip that), kept from one request to
// the next while the server keeps the connection open. A new session
// resumes the last one to the same host and port when the server allows.
//
// Made by the request road for the lifetime of one intercepted browser
// connection, on the worker's thread; used by that worker alone.

#include <cstdint>
#include <memory>
#include <string>

#include "net/TlsStream.h"

namespace korvane {

class Interception;
class ProxyWorker;

class InterceptedOrigin {
 public:
  enum class Opened {
    kDone,          // the session stands; the worker's origin stream is it
    kNoConnection,  // the server could not be reached
    kUntrusted,     // its certificate failed the check (reason() says why)
    kFailed,        // the TLS handshake failed otherwise (reason() says what)
  };

  InterceptedOrigin(ProxyWorker& worker, Interception& interception, std::string host,
                    std::uint16_t port);
  ~InterceptedOrigin();  // Drop
  InterceptedOrigin(const InterceptedOrigin&) = delete;
  InterceptedOrigin& operator=(const InterceptedOrigin&) = delete;

  [[nodiscard]] const std::string& host() const { return host_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }

  // Takes the session kept after the last answer, when there is one and the
  // server has not closed it: true, and the worker's origin stream is it.
  bool Reuse();
  // Drops any session, connects to the server and makes a new one.
  Opened Open();
  [[nodiscard]] const std::string& reason() const { return reason_; }
  // After an answer whose end was known and whose server keeps the
  // connection: the next request may Reuse it.
  void Keep() { kept_ = stream_ != nullptr; }
  // Ends the session and closes the connection; the worker's origin stream
  // is its socket again.
  void Drop();

 private:
  ProxyWorker& worker_;
  Interception& interception_;
  const std::string host_;
  const std::uint16_t port_;
  std::unique_ptr<TlsStream> stream_;
  bool kept_ = false;
  std::string reason_;
};

}  // namespace korvane
