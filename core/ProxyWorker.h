#pragma once
// One connection worker: its own thread, its two sockets and its I/O buffer,
// reused for one connection after another.
//
// Hand-over protocol (listener thread <-> worker thread):
//   Idle          idleEvent set,   wakeEvent clear
//   Offered       idleEvent set,   wakeEvent set     (Assign)
//   Acknowledged  idleEvent clear, wakeEvent set     (Run resets idleEvent)
//   Serving       idleEvent clear, wakeEvent set     (TakeOver returned 1)
//   back to Idle: wakeEvent reset, then idleEvent set.
// Nobody sleeps: Assign waits on idleEvent being cleared (at most 10 s), Run
// waits on wakeEvent (1 s slices, only to look at stopRequested).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/ManualResetEvent.h"
#include "core/NetSocket.h"
#include "core/RequestHandler.h"

class WorkerPool;

class ProxyWorker {
 public:
  static constexpr int kBufferSize = 8192;

  // `onIdle` (may be null) is called each time the worker becomes idle again,
  // so the listener can wait for any worker instead of polling them.
  explicit ProxyWorker(RequestHandler handler = {}, std::function<void()> onIdle = {});
  virtual ~ProxyWorker();  // CloseAll
  ProxyWorker(const ProxyWorker&) = delete;
  ProxyWorker& operator=(const ProxyWorker&) = delete;

  // Listener thread. true: the connection was dealt with (taken, or closed
  // after the worker did not acknowledge within the hand-over limit); false:
  // busy.
  bool Assign(SocketHandle handle);
  // Body of the worker thread; returns 0 when the thread is to end.
  int Run();
  // Worker thread: true when the pending connection became clientSocket.
  bool TakeOver();
  // Closes both sockets and a pending handle. Any thread.
  void CloseAll();
  // Any thread (the GUI thread when stopping): aborts both sockets and wakes
  // the worker; a wait inside the handler ends at once.
  void RequestStop();
  // Runs the installed request handler for the current connection, after
  // clearing clientAddress, serverHost and serverPort. Without a handler the
  // connection is simply closed by Run afterwards (result 0).
  int ServeRequest();

  [[nodiscard]] bool IsIdle() const { return idleEvent.IsSet(); }
  [[nodiscard]] bool IsStopRequested() const { return stopRequested.load(); }

  // The hand-over wait of Assign (10 s); tests shorten it.
  static void SetHandOverLimit(std::chrono::milliseconds limit);

  // --- used by the request pipeline (worker thread only while serving) ---
  std::string clientAddress;         // browser's dotted address (admission fills it)
  NetSocket clientSocket;            // connection to the browser
  NetSocket serverSocket;            // connection to the origin server or upstream proxy
  std::string serverHost;            // host to connect to, set per request
  std::uint16_t serverPort = 0;      // port to connect to, set per request
  std::array<char, kBufferSize> ioBuffer{};  // header blocks and body chunks

 private:
  std::atomic<bool> stopRequested{false};
  SocketHandle pendingHandle = kNoSocket;  // guarded by workerLock
  std::atomic<bool> pendingOffered{false};  // a handle waits in pendingHandle
  ManualResetEvent wakeEvent{false};
  ManualResetEvent idleEvent{true};
  // Guards clientSocket, serverSocket and pendingHandle during hand-over and
  // closing; recursive because Assign calls CloseAll while holding it.
  std::recursive_mutex workerLock;
  RequestHandler handler_;
  std::function<void()> onIdle_;
};
