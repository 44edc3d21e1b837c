#include "net/EventLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korvane {

namespace {
constexpr int kMaxEvents = 64;
}  // namespace

EventLoop::EventLoop() = default;

EventLoop::~EventLoop() {
  Stop();
  if (epollFd_ >= 0) ::close(epollFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool EventLoop::Start() {
  if (started_) return false;
  started_ = true;
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epollFd_ < 0 || wakeFd_ < 0) return false;
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.fd = wakeFd_;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wake) != 0) return false;
  running_.store(true);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    running_.store(false);
    return false;
  }
  return true;
}

void EventLoop::Stop(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  if (done_.Wait(limit)) {
    thread_.join();
  } else {
    // A callback that blocks past the limit: the thread is left to end.
    thread_.detach();
  }
}

bool EventLoop::Post(Task task) {
  {
    std::lock_guard<std::mutex> hold(taskMutex_);
    // Checked under the lock: the loop takes the last tasks under it too,
    // so a task is either run or refused, never lost.
    if (!running_.load() || stopping_.load()) return false;
    tasks_.push_back(std::move(task));
  }
  std::uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  return true;
}

bool EventLoop::WatchReadable(SocketHandle handle, std::chrono::milliseconds idle,
                              WatchCallback done) {
  auto shared = std::make_shared<WatchCallback>(std::move(done));
  return Post([this, handle, idle, shared] {
    if (!Add(handle, EPOLLIN | EPOLLRDHUP,
             [this, handle](std::uint32_t) { EndWatch(handle, WatchEnd::kReadable); })) {
      // Not watchable (closed already): the owner hears at once.
      (*shared)(WatchEnd::kReadable);
      return;
    }
    Watch& w = watches_[handle];
    w.done = std::move(*shared);
    w.timer = AddTimer(Clock::now() + idle, [this, handle] { EndWatch(handle, WatchEnd::kIdle); });
  });
}

void EventLoop::EndWatch(SocketHandle handle, WatchEnd end) {
  auto it = watches_.find(handle);
  if (it == watches_.end()) return;
  WatchCallback done = std::move(it->second.done);
  CancelTimer(it->second.timer);
  watches_.erase(it);
  Remove(handle);
  if (done) done(end);
}

bool EventLoop::Add(SocketHandle handle, std::uint32_t events, ReadyCallback callback) {
  epoll_event e{};
  e.events = events;
  e.data.fd = handle;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, handle, &e) != 0) return false;
  callbacks_[handle] = std::make_shared<ReadyCallback>(std::move(callback));
  interest_[handle] = events;
  return true;
}

bool EventLoop::Modify(SocketHandle handle, std::uint32_t events) {
  auto it = interest_.find(handle);
  if (it == interest_.end()) return false;
  if (it->second == events) return true;
  epoll_event e{};
  e.events = events;
  e.data.fd = handle;
  int rc = 0;
  if (events == 0) {
    rc = ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, handle, nullptr);
  } else {
    rc = ::epoll_ctl(epollFd_, it->second == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, handle, &e);
  }
  if (rc != 0) return false;
  it->second = events;
  return true;
}

void EventLoop::Remove(SocketHandle handle) {
  auto it = interest_.find(handle);
  if (it == interest_.end()) return;
  if (it->second != 0) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, handle, nullptr);
  interest_.erase(it);
  callbacks_.erase(handle);
}

EventLoop::TimerId EventLoop::AddTimer(Clock::time_point when, Task task) {
  const TimerId id = nextTimer_++;
  timerIndex_[id] = timers_.emplace(when, std::make_pair(id, std::move(task)));
  return id;
}

void EventLoop::CancelTimer(TimerId id) {
  auto it = timerIndex_.find(id);
  if (it == timerIndex_.end()) return;
  timers_.erase(it->second);
  timerIndex_.erase(it);
}

void EventLoop::AddStopHook(Task hook) { stopHooks_.push_back(std::move(hook)); }

int EventLoop::NextWaitMs() const {
  if (timers_.empty()) return -1;
  const auto left = timers_.begin()->first - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounded up, so a timer is never run a little early and waited for again.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void EventLoop::RunTasks() {
  std::vector<Task> batch;
  {
    std::lock_guard<std::mutex> hold(taskMutex_);
    batch.swap(tasks_);
  }
  for (Task& task : batch) task();
}

void EventLoop::RunTimers() {
  const auto now = Clock::now();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    auto it = timers_.begin();
    Task task = std::move(it->second.second);
    timerIndex_.erase(it->second.first);
    timers_.erase(it);
    task();
  }
}

void EventLoop::Run() {
  threadId_ = std::this_thread::get_id();
  epoll_event events[kMaxEvents];
  while (!stopping_.load()) {
    const int n = ::epoll_wait(epollFd_, events, kMaxEvents, NextWaitMs());
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < n && !stopping_.load(); ++i) {
      const int fd = events[i].data.fd;
      if (fd == wakeFd_) {
        std::uint64_t count = 0;
        (void)!::read(wakeFd_, &count, sizeof count);
        continue;
      }
      auto it = callbacks_.find(fd);
      if (it == callbacks_.end()) continue;  // removed by an earlier callback
      // Kept alive through the call even if the callback removes itself.
      std::shared_ptr<ReadyCallback> callback = it->second;
      (*callback)(events[i].events);
    }
    RunTasks();
    RunTimers();
  }
  {
    std::lock_guard<std::mutex> hold(taskMutex_);
    running_.store(false);
  }
  // Tasks posted before the stop still run (a tunnel handed over then is
  // registered, so the hooks below close it and report it).
  RunTasks();
  for (Task& hook : stopHooks_) hook();
  while (!watches_.empty()) EndWatch(watches_.begin()->first, WatchEnd::kStopped);
  callbacks_.clear();
  interest_.clear();
  timers_.clear();
  timerIndex_.clear();
  done_.Set();
}

}  // namespace korvane
