#pragma once
// Whole small copies stored on a thread of their own. A worker that has
// relayed a small answer whole would spend about as long again making the
// copy's files: the browser's next request on a kept connection would wait
// behind it, and so would a new connection while every other worker is
// busy. So the worker hands the store to this thread and goes on at once.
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
// once do not queue behind one thread. A newer answer of a copy whose job
// still waits takes that job out (Offer; Withdraw before a worker stores the
// copy itself), so the older answer is never put in place after it; a job
// that runs already is not stopped. Whoever ends what a job's `done`
// uses (the service's log, the cache care) waits for the queue first
// (WaitIdle; the cache care does as it stops).
//
// Threads: Offer, Withdraw and WaitIdle from any thread; the jobs and their
// `done` on the store thread, started at the first Offer (the `done` of a
// job taken out for a newer answer of its copy: on the thread that took it
// out). The process-wide queue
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
  StoreQueue() = default;
  ~StoreQueue();
  StoreQueue(const StoreQueue&) = delete;
  StoreQueue& operator=(const StoreQueue&) = delete;

  // Takes `job` (moved from only when taken); false when it is refused (too
  // much waits already, or the thread cannot be started). A job of the same
  // copy that still waits is taken out first, taken or not: its `done` runs
  // here, on the caller's thread, as not stored.
  [[nodiscard]] bool Offer(Job& job);
  // Takes out the waiting job of `entry`'s copy, if any, before the caller
  // stores that copy itself: the job would put an older answer in place
  // after the caller's. Its `done` runs here, as not stored.
  void Withdraw(const CacheEntry& entry);
  // Waits until every job taken so far has run, its `done` included.
  void WaitIdle();

  // Stores `header` and `body` as the copy of `entry`'s URL in the main cache
  // directory, the whole way or the named way (see the top); true when the
  // copy is in place. On the calling thread: what a job does.
  static bool StoreNow(std::string_view header, std::string_view body, CacheEntry& entry);

 private:
  void Run();
  // Offer's part under the lock: `replaced` gets the waiting job of the same
  // copy, if any.
  bool Take(Job& job, std::size_t bytes, Job& replaced);
  // With the lock held: moves the waiting job of `entry`'s copy, if any,
  // into `replaced`.
  void TakeOutWaiting(const CacheEntry& entry, Job& replaced);
  // Without the lock: ends a job taken out, as not stored.
  void EndReplaced(Job& replaced);

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable ran_;
  // guarded by mutex_:
  std::deque<Job> jobs_;
  std::size_t waitingBytes_ = 0;
  std::uint64_t offered_ = 0;  // jobs taken
  std::uint64_t done_ = 0;     // jobs run to their end
  bool started_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// The process-wide queue (never destroyed).
StoreQueue& GetStoreQueue();

}  // namespace korvane
