#pragma once
// The client side's TLS settings toward origin servers, shared by every
// origin connection: TLS 1.2 and 1.3 only, ALPN http/1.1, the peer's chain
// always verified against the system's trust store plus an optional PEM
// file of further roots, and the sessions of earlier connections kept per
// host and port so a new connection resumes instead of a full handshake.
// There is deliberately no setting that turns verification off.
//
// Threads: every member from any thread. Load may run again while
// connections are made (a profile reload): a connection made before it
// keeps the context it began with; the context, and the session table,
// have a mutex each.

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
  // `extraRootsFile` (none when empty) and puts it in place of the one in
  // use, forgetting every kept session (each was verified against the
  // roots of its day). false with `problem` set when the context cannot be
  // made or the file cannot be read as PEM certificates; the context
  // (without the file's roots) is in use even then unless it is null.
  bool Load(const std::string& extraRootsFile, std::string& problem);
  // The context in use, with a reference of the caller's own; null before
  // a Load or when the library could not make one.
  [[nodiscard]] SslCtxPtr AcquireContext() const;
  // Whether `session` was made with the context in use now (a connection
  // verified against the roots of an earlier Load is not reused).
  [[nodiscard]] bool MadeNow(const ssl_st* session) const;

  // A resumable session kept for `key` ("host:port"), with a reference of
  // its own for the caller, or empty.
  SslSessionPtr SessionFor(const std::string& key);
  // Keeps `session` (its reference passes to this table) for `key`.
  void KeepSession(const std::string& key, ssl_session_st* session);

 private:
  // Puts `context` in use and forgets the kept sessions.
  void PutInPlace(SslCtxPtr context);

  mutable std::mutex contextLock_;
  SslCtxPtr context_;  // guarded by contextLock_
  std::mutex sessionLock_;
  std::unordered_map<std::string, SslSessionPtr> sessions_;  // guarded by sessionLock_
};

}  // namespace korvane
