#pragma once
// Whole small copies stored on a thread of their own. A worker whose browser
// keeps its connection has relayed a small answer whole; making the copy's
// files costs about as long again as the relay, and the browser's next
// request would wait behind it on the same worker. So the worker hands the
// store to this thread and reads the next request at once.
//
// A job is published as the worker would publish it: StoreWholeCopy, or the
// named way when the URL has files already (a copy to replace, the remains
// of one), so a reader or a crash still sees a whole copy or none. The
// job's PublishWait mark stays from before the hand-over until the copy is
// in place, so a request for the URL that comes meanwhile waits for it.
// Answers whose copy needs the request (Vary naming fields) are not taken.
//
// The thread runs one job at a time, in order. At most kMaxWaiting jobs wait
// (kMaxWaitingBytes of header and body in all): a job beyond that is refused
// and the worker stores the copy itself, so that many workers storing at
// once do not queue behind one thread. Each taken job has a ticket; the
// worker waits for its connection's last ticket before the connection ends,
// so whatever a connection did is done when its handler returns.
//
// Threads: Offer and WaitDone from any thread; the jobs and their `done`
// on the store thread, started at the first Offer. The process-wide queue
// is never destroyed; another one runs what waits and joins its thread when
// destroyed.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cache/CacheEntry.h"
#include "cache/PublishWait.h"

namespace korvane {

class StoreQueue {
 public:
  static constexpr std::size_t kMaxWaiting = 4;
  static constexpr std::size_t kMaxWaitingBytes = 1024 * 1024;

  struct Job {
    std::string header;  // the raw header block to store
    std::string body;    // the whole body
    // The copy's names in the main cache directory; told what was published.
    std::unique_ptr<CacheEntry> entry;
    // Marks the publish; ended once the copy is in place or given up.
    std::unique_ptr<PublishWait::Running> publishing;
    // Called on the store thread after the publish mark ended: whether the
    // copy is in place now, and its entry.
    std::function<void(bool stored, CacheEntry& entry)> done;
  };
  // Names a taken job; 0 names none.
  using Ticket = std::uint64_t;

  StoreQueue() = default;
  ~StoreQueue();
  StoreQueue(const StoreQueue&) = delete;
  StoreQueue& operator=(const StoreQueue&) = delete;

  // Takes `job` (moved from only when taken): its ticket, or 0 when it is
  // refused (too much waits already, or the thread cannot be started).
  [[nodiscard]] Ticket Offer(Job& job);
  // Waits until the job of `ticket` has run, its `done` included; returns at
  // once for 0.
  void WaitDone(Ticket ticket);

  // Stores `header` and `body` as the copy of `entry`'s URL in the main cache
  // directory, the whole way or the named way (see the top); true when the
  // copy is in place. On the calling thread: what a job does.
  static bool StoreNow(std::string_view header, std::string_view body, CacheEntry& entry);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable ran_;
  // guarded by mutex_:
  std::deque<Job> jobs_;
  std::size_t waitingBytes_ = 0;
  Ticket offered_ = 0;  // the last ticket handed out
  Ticket done_ = 0;     // every ticket up to this one has run
  bool started_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// The process-wide queue (never destroyed).
StoreQueue& GetStoreQueue();

}  // namespace korvane
