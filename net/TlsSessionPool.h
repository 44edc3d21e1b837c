#pragma once
// Idle TLS connections to origin servers, kept with their sessions after an
// answer whose end was known, so that the next intercepted request to the
// same host and port (from any browser connection) skips both the connect
// and the handshake. At most kPerHost per host and port and kTotal in all
// (the oldest goes first); one idle for kIdleLimit, or that the server has
// closed or written to meanwhile, is never handed out but closed (every
// Take and Put closes those past the limit, of any host).
//
// Threads: every member from any thread (one mutex, held briefly).

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "net/ByteStream.h"
#include "net/OpenSslFree.h"

namespace korvane {

class TlsSessionPool {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kPerHost = 4;
  static constexpr std::size_t kTotal = 32;
  static constexpr std::chrono::seconds kIdleLimit{30};

  struct Kept {
    SocketHandle handle = kNoSocket;  // the connection, owned by whoever holds this
    SslPtr session;                   // its TLS session, over that descriptor
  };

  TlsSessionPool() = default;
  ~TlsSessionPool();  // closes every kept connection
  TlsSessionPool(const TlsSessionPool&) = delete;
  TlsSessionPool& operator=(const TlsSessionPool&) = delete;

  // The most recently kept connection for `key` ("host:port") still fit for
  // a request; handle kNoSocket when none.
  Kept Take(const std::string& key, Clock::time_point now = Clock::now());
  // Keeps `kept` (the pool owns it from now on) for `key`.
  void Put(const std::string& key, Kept kept, Clock::time_point now = Clock::now());
  [[nodiscard]] std::size_t IdleCount() const;
  // Closes every kept connection (their verification no longer holds).
  void Clear();

 private:
  struct Idle {
    std::string key;
    Kept kept;
    Clock::time_point since;
  };
  static void Close(Kept& kept);
  // Under lock_: moves the connections idle for kIdleLimit at `now` to `out`.
  void TakeStale(Clock::time_point now, std::vector<Kept>& out);

  mutable std::mutex lock_;
  std::deque<Idle> idle_;  // guarded by lock_; oldest first
};

}  // namespace korvane
