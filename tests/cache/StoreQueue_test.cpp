#include "cache/StoreQueue.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CacheTestTree.h"
#include "cache/CacheEntry.h"
#include "cache/PublishWait.h"
#include "config/ProxySettings.h"

using namespace korvane;

namespace {

const std::string kJobHeader = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";

class StoreQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { tree.MakeDir("main"); }

  // A job for `url`'s copy, marked as running in `wait`; `done` records what
  // it saw.
  StoreQueue::Job JobFor(const std::string& url, std::string body) {
    StoreQueue::Job job;
    job.header = kJobHeader;
    job.body = std::move(body);
    job.entry = std::make_unique<CacheEntry>(settings);
    EXPECT_TRUE(job.entry->ResolveUrl(tree.Path("main"), url, ""));
    job.publishing = std::make_unique<PublishWait::Running>(wait, job.entry->DataPath(0));
    job.done = [this](bool stored, CacheEntry& entry) {
      std::lock_guard<std::mutex> hold(mutex);
      const std::string path = entry.DataPath(0);
      seen.push_back({stored, wait.IsRunning(path), CacheTestTree::Read(path),
                      entry.publishedBytes});
    };
    return job;
  }

  // A job whose `done` holds the store thread until Open: the jobs offered
  // meanwhile wait in the queue.
  struct HeldThread {
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    void Hold(StoreQueue::Job& job) {
      job.done = [this](bool, CacheEntry&) {
        std::unique_lock<std::mutex> hold(gate);
        opened.wait(hold, [this] { return open; });
      };
    }
    void Open() {
      {
        std::lock_guard<std::mutex> hold(gate);
        open = true;
      }
      opened.notify_all();
    }
  };

  struct Seen {
    bool stored;
    bool stillMarked;
    std::string data;
    std::int64_t publishedBytes;
  };
  CacheTestTree tree;
  ProxySettings settings;
  PublishWait wait;
  std::mutex mutex;
  std::vector<Seen> seen;  // guarded by mutex
};

// A first copy goes in the whole way, a second one of the same URL replaces
// it the named way; each job's mark has ended and its copy is whole when its
// `done` runs.
TEST_F(StoreQueueTest, JobsPublishFirstCopiesAndReplacementsInOrder) {
  StoreQueue queue;
  for (const char* body : {"first", "newer"}) {
    StoreQueue::Job job = JobFor("http://h.test/a.txt", body);
    ASSERT_TRUE(queue.Offer(job));
    queue.WaitIdle();
  }
  ASSERT_EQ(2u, seen.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(seen[i].stored);
    EXPECT_FALSE(seen[i].stillMarked);
    EXPECT_EQ(i == 0 ? "first" : "newer", seen[i].data);
    EXPECT_EQ(static_cast<std::int64_t>(kJobHeader.size() + 5), seen[i].publishedBytes);
  }
  EXPECT_EQ(kJobHeader, CacheTestTree::Read(tree.Path("main/h.test/a.txt.Hhd")));
}

// While the thread is busy, at most kMaxWaiting jobs wait; the next one is
// refused and left whole to its caller, and a refused caller's own store is
// unaffected by the waiting ones.
TEST_F(StoreQueueTest, AFullQueueRefusesAndLeavesTheJobToItsCaller) {
  StoreQueue queue;
  HeldThread held;
  StoreQueue::Job blocker = JobFor("http://h.test/blocker.txt", "block");
  held.Hold(blocker);
  ASSERT_TRUE(queue.Offer(blocker));
  // The blocker may still wait in the queue rather than run: one more than
  // kMaxWaiting is then refused earlier, never later.
  std::size_t taken = 0;
  bool refused = false;
  for (std::size_t i = 0; i <= StoreQueue::kMaxWaiting && !refused; ++i) {
    StoreQueue::Job job = JobFor("http://h.test/w" + std::to_string(i) + ".txt", "wait!");
    if (!queue.Offer(job)) {
      EXPECT_EQ(kJobHeader, job.header);
      EXPECT_EQ("wait!", job.body);
      ASSERT_NE(nullptr, job.entry);
      EXPECT_TRUE(wait.IsRunning(job.entry->DataPath(0)));
      refused = true;
      continue;
    }
    ++taken;
  }
  EXPECT_TRUE(refused);
  EXPECT_GE(taken, StoreQueue::kMaxWaiting - 1);
  EXPECT_LE(taken, StoreQueue::kMaxWaiting);
  held.Open();
  queue.WaitIdle();
  ASSERT_EQ(taken, seen.size());
  for (const Seen& s : seen) EXPECT_TRUE(s.stored && s.data == "wait!");
}

// Two answers for one URL while the thread is busy: the older one waits
// when the newer one comes, which is offered to a full queue (and stored by
// its caller when refused) or stored by its worker without the queue. The
// older job is taken out either way: the copy left is the newer one, and
// the older job ends as not stored.
TEST_F(StoreQueueTest, ANewerAnswerForAWaitingUrlTakesItsPlace) {
  for (const bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "offered to a full queue" : "stored by its worker");
    StoreQueue queue;
    HeldThread held;
    StoreQueue::Job blocker = JobFor("http://h.test/blocker.txt", "block");
    held.Hold(blocker);
    ASSERT_TRUE(queue.Offer(blocker));
    const std::string url = std::string("http://h.test/same-") + (offered ? "o" : "w") + ".txt";
    StoreQueue::Job older = JobFor(url, "older");
    std::optional<bool> olderStored;  // guarded by mutex
    older.done = [&](bool stored, CacheEntry&) {
      std::lock_guard<std::mutex> hold(mutex);
      olderStored = stored;
    };
    ASSERT_TRUE(queue.Offer(older));
    for (std::size_t i = 0; offered && i <= StoreQueue::kMaxWaiting; ++i) {
      StoreQueue::Job filler = JobFor("http://h.test/f" + std::to_string(i) + ".txt", "fill!");
      if (!queue.Offer(filler)) break;
    }
    // What the worker does: the queue, or the store on its own thread.
    StoreQueue::Job newer = JobFor(url, "newer");
    if (!offered) queue.Withdraw(*newer.entry);
    if (!offered || !queue.Offer(newer)) {
      EXPECT_TRUE(StoreQueue::StoreNow(newer.header, newer.body, *newer.entry));
      newer.publishing.reset();
    }
    held.Open();
    queue.WaitIdle();
    const std::string copy = tree.Path("main/h.test/" + url.substr(14));
    EXPECT_EQ("newer", CacheTestTree::Read(copy));
    EXPECT_FALSE(wait.IsRunning(copy)) << "no mark of the copy is left";
    std::lock_guard<std::mutex> hold(mutex);
    EXPECT_EQ(std::optional<bool>(false), olderStored) << "the older job ends, not stored";
  }
}

}  // namespace
