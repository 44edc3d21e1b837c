#pragma once
// Idle connections to origin servers (and to the upstream proxy, which is a
// host like any other), kept after an answer whose end was known so that
// the next request to the same host and port skips the connect.
//
// At most kPerHost idle connections per host and port and kTotal in all
// (the oldest goes first when either is full); a connection idle for
// kIdleLimit is closed, and so is one the server has closed or written to
// meanwhile (it is never handed out). The sweep of idle connections runs on
// the event loop as a timer, so a quiet proxy closes them on time too; Stop
// of the loop closes every one.
//
// Thread safety: Take, Put, CloseIdle, CloseAll and IdleCount from any
// thread (one mutex, held briefly, never while waiting). Made through
// Create so that the loop's timers can outlive it safely.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/NetSocket.h"

namespace korvane {

class EventLoop;

class OriginPool : public std::enable_shared_from_this<OriginPool> {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kPerHost = 8;
  static constexpr int kTotal = 64;
  static constexpr std::chrono::seconds kIdleLimit{30};

  // `loop` (may be null: no timed sweep, no close at its stop) must outlive
  // the pool's use of it: its timers hold the pool only weakly.
  static std::shared_ptr<OriginPool> Create(EventLoop* loop);
  ~OriginPool();  // CloseAll
  OriginPool(const OriginPool&) = delete;
  OriginPool& operator=(const OriginPool&) = delete;

  // The most recently kept connection to `host`:`port` that is still fit
  // for a request, or kNoSocket. The caller owns it from now on.
  [[nodiscard]] SocketHandle Take(const std::string& host, std::uint16_t port,
                                  Clock::time_point now = Clock::now());
  // Keeps `handle` (the pool owns it from now on) for the next request to
  // `host`:`port`.
  void Put(const std::string& host, std::uint16_t port, SocketHandle handle,
           Clock::time_point now = Clock::now());
  // Closes the connections idle for kIdleLimit at `now`; when one is left,
  // the time the next one will be.
  std::optional<Clock::time_point> CloseIdle(Clock::time_point now = Clock::now());
  void CloseAll();
  [[nodiscard]] int IdleCount() const;

 private:
  explicit OriginPool(EventLoop* loop) : loop_(loop) {}
  // Loop thread: closes what is due and sets the next timer.
  void Sweep();
  // Any thread, without lock_: asks the loop for a sweep at `when`.
  void ScheduleSweep(Clock::time_point when);

  struct Idle {
    std::string key;  // "host:port"
    SocketHandle handle;
    Clock::time_point since;
  };
  EventLoop* const loop_;
  mutable std::mutex lock_;
  std::deque<Idle> idle_;        // guarded by lock_; oldest first
  bool sweepScheduled_ = false;  // guarded by lock_
  bool stopHookSet_ = false;     // guarded by lock_
};

}  // namespace korvane
