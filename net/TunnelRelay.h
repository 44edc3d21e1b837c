#pragma once
// Relays every established tunnel (a browser connection and a server
// connection joined byte for byte) on the event loop's thread, so that no
// worker is held while a tunnel is open.
//
// Each direction moves its bytes with plain reads and writes through one
// scratch buffer of the loop; a direction that carries bulk data (a read that
// fills the scratch buffer) switches to splice through a pipe of its own, so
// idle tunnels cost no pipe and no buffer. A direction whose sender ends
// (reads 0) passes the half-close on: once its bytes are delivered the other
// side gets shutdown(SHUT_WR). The tunnel ends when both directions have
// ended, on an error or reset of either side, after the idle limit without
// a byte either way, or when the loop stops; then the end callback is called
// once, on the loop thread, and both handles are closed after it.
//
// Threads: Reserve, Unreserve, Open and the counts from any thread;
// everything else runs on the loop thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "net/EventLoop.h"
#include "net/NetSocket.h"

namespace korvane {

// Why a tunnel ended.
enum class TunnelEnd {
  kClosed,   // both sides ended their sending
  kError,    // a send or receive failed (a reset, a vanished peer)
  kIdle,     // no byte either way within the idle limit
  kStopped,  // the relay's loop stopped
};

struct TunnelTotals {
  std::int64_t sent = 0;      // bytes from the browser delivered to the server
  std::int64_t received = 0;  // bytes from the server delivered to the browser
  TunnelEnd end = TunnelEnd::kClosed;
};

class TunnelRelay {
 public:
  using EndCallback = std::function<void(const TunnelTotals& totals)>;
  // The idle limit, read when a tunnel opens and each time its timer runs.
  using IdleLimit = std::function<std::chrono::milliseconds()>;

  TunnelRelay(EventLoop& loop, IdleLimit idleLimit);
  virtual ~TunnelRelay();  // stops the loop (its stop hook uses this object)
  TunnelRelay(const TunnelRelay&) = delete;
  TunnelRelay& operator=(const TunnelRelay&) = delete;

  // Holds a place for one more tunnel: false when `max` tunnels are open or
  // held already. A held place is given back by Unreserve or taken by Open.
  [[nodiscard]] bool Reserve(int max);
  void Unreserve();
  // Takes both handles (non-blocking, connected) and a place held by
  // Reserve; from now on the relay owns and closes them. false when the loop
  // is not running: both handles are closed, the place is given back and
  // `onEnd` is called at once on this thread with zero totals (kStopped).
  bool Open(SocketHandle browser, SocketHandle server, EndCallback onEnd);

  // Tunnels being relayed now.
  [[nodiscard]] int OpenCount() const { return open_.load(); }

  struct Tunnel;  // state of one tunnel (loop thread)

 private:
  void Register(std::shared_ptr<Tunnel> tunnel);
  void Pump(const std::shared_ptr<Tunnel>& tunnel);
  void ArmTimer(const std::shared_ptr<Tunnel>& tunnel);
  void Finish(const std::shared_ptr<Tunnel>& tunnel, TunnelEnd end);

  EventLoop& loop_;
  IdleLimit idleLimit_;
  std::atomic<int> held_{0};  // places held: open tunnels plus reservations
  std::atomic<int> open_{0};
  // Loop thread only.
  std::unordered_map<Tunnel*, std::shared_ptr<Tunnel>> tunnels_;
  std::vector<char> scratch_;
};

}  // namespace korvane
