#include "net/TlsSessionPool.h"

#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cerrno>
#include <vector>

namespace korvane {

namespace {

// A kept connection on which nothing waits: the server has neither closed
// it nor written to it (a close_notify or an alert would be waiting).
bool StillQuiet(const TlsSessionPool::Kept& kept) {
  if (SSL_has_pending(kept.session.get()) == 1) return false;
  char probe = 0;
  const ssize_t n = ::recv(kept.handle, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

TlsSessionPool::~TlsSessionPool() {
  for (Idle& idle : idle_) Close(idle.kept);
}

void TlsSessionPool::Close(Kept& kept) {
  kept.session.reset();
  if (kept.handle != kNoSocket) ::close(kept.handle);
  kept.handle = kNoSocket;
}

void TlsSessionPool::TakeStale(Clock::time_point now, std::vector<Kept>& out) {
  // Oldest first: the stale ones are at the front.
  while (!idle_.empty() && now - idle_.front().since >= kIdleLimit) {
    out.push_back(std::move(idle_.front().kept));
    idle_.pop_front();
  }
}

TlsSessionPool::Kept TlsSessionPool::Take(const std::string& key, Clock::time_point now) {
  std::vector<Kept> unfit;
  Kept found;
  {
    std::lock_guard<std::mutex> hold(lock_);
    TakeStale(now, unfit);
    for (auto it = idle_.end(); it != idle_.begin();) {
      --it;
      if (it->key != key) continue;
      Kept kept = std::move(it->kept);
      const bool fresh = now - it->since < kIdleLimit;
      idle_.erase(it);
      if (fresh && StillQuiet(kept)) {
        found = std::move(kept);
        break;
      }
      unfit.push_back(std::move(kept));
    }
  }
  for (Kept& kept : unfit) Close(kept);
  return found;
}

void TlsSessionPool::Put(const std::string& key, Kept kept, Clock::time_point now) {
  if (kept.handle == kNoSocket || !kept.session) {
    Close(kept);
    return;
  }
  std::vector<Kept> dropped;
  {
    std::lock_guard<std::mutex> hold(lock_);
    TakeStale(now, dropped);
    std::size_t sameKey = 0;
    for (const Idle& idle : idle_) sameKey += idle.key == key ? 1 : 0;
    for (auto it = idle_.begin(); it != idle_.end() && (sameKey >= kPerHost || idle_.size() >= kTotal);) {
      if (idle_.size() < kTotal && it->key != key) {
        ++it;
        continue;
      }
      if (it->key == key) --sameKey;
      dropped.push_back(std::move(it->kept));
      it = idle_.erase(it);
    }
    idle_.push_back(Idle{key, std::move(kept), now});
  }
  for (Kept& old : dropped) Close(old);
}

void TlsSessionPool::Clear() {
  std::deque<Idle> dropped;
  {
    std::lock_guard<std::mutex> hold(lock_);
    dropped.swap(idle_);
  }
  for (Idle& idle : dropped) Close(idle.kept);
}

std::size_t TlsSessionPool::IdleCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return idle_.size();
}

}  // namespace korvane
