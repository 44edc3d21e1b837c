#include "proxy/OriginPool.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "net/EventLoop.h"

namespace korvane {

namespace {

std::string KeyOf(const std::string& host, std::uint16_t port) {
  return host + ":" + std::to_string(port);
}

// An idle connection that shows anything (the server's close, an error, or
// bytes nobody asked for) can no longer carry a request.
bool StillQuiet(SocketHandle handle) {
  // The zero timeout makes this a check without waiting. Only a result of 0 passes, so a failed
  // poll (-1) also counts as unfit.
  pollfd p{handle, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 0;
}

void CloseEach(const std::vector<SocketHandle>& handles) {
  for (const SocketHandle h : handles) ::close(h);
}

}  // namespace

// The constructor is private, which rules out make_shared. A shared_ptr must own the pool for
// weak_from_this in ScheduleSweep to work.
std::shared_ptr<OriginPool> OriginPool::Create(EventLoop* loop) {
  return std::shared_ptr<OriginPool>(new OriginPool(loop));
}

OriginPool::~OriginPool() { CloseAll(); }

SocketHandle OriginPool::Take(const std::string& host, std::uint16_t port,
                              Clock::time_point now) {
  const std::string key = KeyOf(host, port);
  // The look at each candidate is a system call: it is made without the
  // lock, which every worker's Take and Put need.
  for (;;) {
    SocketHandle candidate = kNoSocket;
    bool inTime = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (auto it = idle_.end(); it != idle_.begin();) {
        --it;
        if (it->key != key) continue;
        candidate = it->handle;
        inTime = now - it->since < kIdleLimit;
        idle_.erase(it);
        break;
      }
    }
    if (candidate == kNoSocket) return kNoSocket;
    if (inTime && StillQuiet(candidate)) return candidate;
    ::close(candidate);
  }
}

void OriginPool::Put(const std::string& host, std::uint16_t port, SocketHandle handle,
                     Clock::time_point now) {
  if (handle == kNoSocket) return;
  const std::string key = KeyOf(host, port);
  std::vector<SocketHandle> dropped;
  bool schedule = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const auto sameHost = [&key](const Idle& idle) { return idle.key == key; };
    // With kPerHost at 4, a fifth connection for a key pushes out that key's oldest. That also
    // frees a place in the total, so one Put drops at most one socket.
    if (std::count_if(idle_.begin(), idle_.end(), sameHost) >= kPerHost) {
      const auto oldest = std::find_if(idle_.begin(), idle_.end(), sameHost);
      dropped.push_back(oldest->handle);
      idle_.erase(oldest);
    }
    if (static_cast<int>(idle_.size()) >= kTotal) {
      dropped.push_back(idle_.front().handle);
      idle_.pop_front();
    }
    idle_.push_back({key, handle, now});
    schedule = !sweepScheduled_;
    sweepScheduled_ = true;
  }
  CloseEach(dropped);
  if (schedule) ScheduleSweep(now + kIdleLimit);
}

std::optional<OriginPool::Clock::time_point> OriginPool::CloseIdle(Clock::time_point now) {
  std::vector<SocketHandle> due;
  std::optional<Clock::time_point> next;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Oldest first: what is due stands at the front.
    while (!idle_.empty() && now - idle_.front().since >= kIdleLimit) {
      due.push_back(idle_.front().handle);
      idle_.pop_front();
    }
    // Connections kept at 0 s and 10 s, checked at 30 s: the first is closed and 40 s is returned.
    if (!idle_.empty()) next = idle_.front().since + kIdleLimit;
  }
  CloseEach(due);
  return next;
}

void OriginPool::CloseAll() {
  std::vector<SocketHandle> all;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const Idle& idle : idle_) all.push_back(idle.handle);
    idle_.clear();
  }
  CloseEach(all);
}

int OriginPool::IdleCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int>(idle_.size());
}

void OriginPool::Sweep() {
  const std::optional<Clock::time_point> next = CloseIdle();
  {
    std::lock_guard<std::mutex> hold(lock_);
    sweepScheduled_ = next.has_value();
  }
  if (next) ScheduleSweep(*next);
}

void OriginPool::ScheduleSweep(Clock::time_point when) {
  // Takes lock_ itself, so it must be called without it. Clearing the flag lets the next Put try
  // to schedule again.
  const auto failed = [this] {
    std::lock_guard<std::mutex> hold(lock_);
    sweepScheduled_ = false;
  };
  if (loop_ == nullptr) return failed();
  bool addHook = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    addHook = !stopHookSet_;
    stopHookSet_ = true;
  }
  const std::weak_ptr<OriginPool> weak = weak_from_this();
  EventLoop* const loop = loop_;
  const bool posted = loop->Post([weak, loop, when, addHook] {
    if (addHook) {
      loop->AddStopHook([weak] {
        if (const auto pool = weak.lock()) pool->CloseAll();
      });
    }
    loop->AddTimer(when, [weak] {
      if (const auto pool = weak.lock()) pool->Sweep();
    });
  });
  if (!posted) {
    failed();
    std::lock_guard<std::mutex> hold(lock_);
    // Only the call that claimed the hook gives the claim back.
    stopHookSet_ = stopHookSet_ && !addHook;
  }
}

}  // namespace korvane
