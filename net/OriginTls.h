#pragma once
// The client side's TLS settings toward origin servers, shared by every
// origin connection: TLS 1.2 and 1.3 only, ALPN http/1.1, the peer's chain
// always verified against the system's trust store plus an optional PEM
// file of further roots, and the sessions of earlier connections kept per
// host and port so a new connection resumes instead of a full handshake.
// There is deliberately no setting that turns verification off.
//
// Threads: Load once before use; then every member from any thread (the
// session table has its own mutex; the library's context is thread-safe).

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "net/OpenSslFree.h"

namespace korvane {

class OriginTls {
 public:
  static constexpr std::size_t kSessionCapacity = 1000;

  OriginTls();
  ~OriginTls();
  OriginTls(const OriginTls&) = delete;
  OriginTls& operator=(const OriginTls&) = delete;

  // Makes the context with the system's roots and those of
  // `extraRootsFile` (none when empty). false with `problem` set when the
  // context cannot be made or the file cannot be read as PEM certificates;
  // the context (without the file's roots) is usable even then unless
  // context() is null.
  bool Load(const std::string& extraRootsFile, std::string& problem);

  [[nodiscard]] ssl_ctx_st* context() const { return context_.get(); }

  // A resumable session kept for `key` ("host:port"), with a reference of
  // its own for the caller, or empty.
  SslSessionPtr SessionFor(const std::string& key);
  // Keeps `session` (its reference passes to this table) for `key`.
  void KeepSession(const std::string& key, ssl_session_st* session);

 private:
  SslCtxPtr context_;
  std::mutex sessionLock_;
  std::unordered_map<std::string, SslSessionPtr> sessions_;  // guarded by sessionLock_
};

}  // namespace korvane
