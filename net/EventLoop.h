#pragma once
// One thread with epoll for the work that must outlive a worker's request
// without holding a worker: established tunnels now, idle browser
// connections between two requests later.
//
// What runs on the loop: callbacks registered for a descriptor (level
// triggered; called with the epoll event bits), timers (the epoll_wait
// time-out is the nearest deadline: no polling), and tasks posted from any
// thread (the loop is woken by an eventfd).
//
// WatchReadable is the one facility a caller outside the loop needs to park
// a socket: "call me when it can be read, or when it has been silent too
// long, or when the loop stops". The watched handle stays the caller's; the
// loop never closes it.
//
// Threads: Start, Stop, Post and WatchReadable from any thread; Add, Modify,
// Remove, AddTimer and CancelTimer only on the loop thread (from a callback
// or a posted task). Callbacks run on the loop thread and must not block.

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/ManualResetEvent.h"
#include "net/NetSocket.h"

namespace korvane {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using ReadyCallback = std::function<void(std::uint32_t events)>;
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;

  // How a watch of WatchReadable ended.
  enum class WatchEnd {
    kReadable,  // data (or the peer's close) is waiting on the socket
    kIdle,      // nothing arrived within the watch's idle limit
    kStopped,   // the loop is stopping: the owner closes the socket now
  };
  using WatchCallback = std::function<void(WatchEnd end)>;

  EventLoop();
  virtual ~EventLoop();  // Stop
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Starts the thread. false when the epoll, eventfd or thread cannot be
  // made, or when it already ran.
  bool Start();
  // Runs every stop hook (each closes what it owns), then ends the thread;
  // waits at most `limit` for it. Later Posts are refused. A second call does
  // nothing.
  void Stop(std::chrono::milliseconds limit = std::chrono::seconds(10));
  [[nodiscard]] bool IsRunning() const { return running_.load(); }
  [[nodiscard]] bool OnLoopThread() const { return std::this_thread::get_id() == threadId_; }

  // Runs `task` on the loop thread soon. false (task dropped, not run) when
  // the loop is not running.
  bool Post(Task task);

  // Any thread: calls `done` once on the loop thread when `handle` becomes
  // readable (or hung up), or after `idle` without that, or at stop. The
  // watch ends there; watch again for more. false when the loop is not
  // running (`done` is not called then).
  bool WatchReadable(SocketHandle handle, std::chrono::milliseconds idle, WatchCallback done);

  // --- loop thread only ---
  // Registers `handle` for `events` (EPOLLIN, EPOLLOUT, ...). false on error.
  bool Add(SocketHandle handle, std::uint32_t events, ReadyCallback callback);
  // Changes what `handle` is watched for; 0 stops watching it (not even a
  // hang-up or error is reported) until a later Modify asks for events.
  bool Modify(SocketHandle handle, std::uint32_t events);
  // Forgets `handle` (its callback is destroyed after the current dispatch).
  void Remove(SocketHandle handle);
  // Calls `task` once at `when` or later.
  TimerId AddTimer(Clock::time_point when, Task task);
  void CancelTimer(TimerId id);
  // Called on the loop thread when the loop stops, before the thread ends.
  void AddStopHook(Task hook);

 private:
  void Run();
  void RunTasks();
  void RunTimers();
  int NextWaitMs() const;

  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
  std::thread::id threadId_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  ManualResetEvent done_{false};

  std::mutex taskMutex_;
  std::vector<Task> tasks_;  // guarded by taskMutex_

  // Loop thread only.
  std::unordered_map<SocketHandle, std::shared_ptr<ReadyCallback>> callbacks_;
  std::unordered_map<SocketHandle, std::uint32_t> interest_;  // 0: out of epoll
  std::multimap<Clock::time_point, std::pair<TimerId, Task>> timers_;
  std::unordered_map<TimerId, std::multimap<Clock::time_point, std::pair<TimerId, Task>>::iterator>
      timerIndex_;
  TimerId nextTimer_ = 1;
  std::vector<Task> stopHooks_;
  struct Watch {
    TimerId timer = 0;
    WatchCallback done;
  };
  std::unordered_map<SocketHandle, Watch> watches_;
  // Ends the watch of `handle` with `end` (loop thread).
  void EndWatch(SocketHandle handle, WatchEnd end);
};

}  // namespace korvane
