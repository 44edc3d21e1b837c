/*
 * Runs a scripted HTTP origin on a loopback port: one thread accepts, and each connection gets its
 * own thread that reads requests, records them, asks the script for a reply and sends it. The
 * reply also says how it is delivered: cut short, dripped byte by byte, paused midway, kept open,
 * held silent or reset. Counters, recorded requests, open descriptors and the stop and release
 * flags sit behind one mutex, and one condition variable announces their changes to the Wait
 * methods. The script runs on connection threads without that mutex, so a script with shared state
 * must guard it itself. Destruction wakes blocked threads first and joins them afterwards.
 */
#include "support/OriginServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace korvane::ktest {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // "\r" is dropped at the end because ForEachField splits at "\n" alone.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Calls `f(name, value)` for every field line of `head`.
template <typename F>
void ForEachField(std::string_view head, F f) {
  // Starting behind the first line break skips the request line, whose target may contain a colon.
  size_t pos = head.find('\n');
  while (pos != std::string_view::npos && pos + 1 < head.size()) {
    size_t start = pos + 1;
    size_t end = head.find('\n', start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) f(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    pos = end;
  }
}

bool SendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t r = ::send(fd, data, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    data += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

std::string OriginRequest::Field(std::string_view name) const {
  std::string found;
  // ForEachField cannot be stopped early, so this flag keeps the first match, even when its value
  // is empty.
  bool done = false;
  ForEachField(head, [&](std::string_view n, std::string_view v) {
    if (!done && EqualsNoCase(n, name)) {
      found = v;
      done = true;
    }
  });
  return found;
}

bool OriginRequest::HasField(std::string_view name) const { return CountFields(name) > 0; }

int OriginRequest::CountFields(std::string_view name) const {
  int count = 0;
  ForEachField(head, [&](std::string_view n, std::string_view) {
    if (EqualsNoCase(n, name)) ++count;
  });
  return count;
}

long OriginRequest::RangeStart() const {
  std::string range = Field("Range");
  if (range.rfind("bytes=", 0) != 0) return -1;
  // strtol stops at the dash: "bytes=500-999" gives 500. The end of the range is ignored.
  return std::strtol(range.c_str() + 6, nullptr, 10);
}

OriginReply OriginReply::Ok(std::string_view body, bool withLength, std::string_view fields) {
  std::string f(fields);
  // Without a length, only the close of the connection tells the peer where the body ends.
  if (withLength) f += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return Make("200 OK", f, body);
}

// Each line in `fields` must bring its own "\r\n", since the one added after them forms the blank
// line that ends the head.
OriginReply OriginReply::Make(std::string_view status, std::string_view fields,
                              std::string_view body) {
  OriginReply reply;
  reply.bytes = "HTTP/1.1 ";
  reply.bytes += status;
  reply.bytes += "\r\n";
  reply.bytes += fields;
  reply.bytes += "\r\n";
  reply.bytes += body;
  return reply;
}

OriginReply OriginReply::Silence() {
  OriginReply reply;
  // With no bytes to send, Serve() goes straight to its holding loop and the peer waits for an
  // answer that never comes.
  reply.holdOpen = true;
  return reply;
}

OriginReply RangeReplies::Single(std::string_view resource, long start, std::string_view fields) {
  // The clamp keeps substr from throwing when `start` lies past the end; the part is then empty.
  // For a resource of 10 bytes and start 4, the part has 6 bytes and the range reads "bytes
  // 4-9/10".
  std::string_view part = resource.substr(std::min<size_t>(start, resource.size()));
  std::string f = "Content-Type: application/octet-stream\r\nContent-Range: bytes " +
                  std::to_string(start) + "-" + std::to_string(resource.size() - 1) + "/" +
                  std::to_string(resource.size()) + "\r\nContent-Length: " +
                  std::to_string(part.size()) + "\r\n";
  f += fields;
  return OriginReply::Make("206 Partial Content", f, part);
}

OriginReply RangeReplies::Multipart(std::string_view resource, long start,
                                    std::string_view boundary, bool withLength) {
  std::string_view part = resource.substr(std::min<size_t>(start, resource.size()));
  // The text before the first boundary belongs to no part, so a reader has to skip it to find the
  // data.
  std::string body = "preamble text\r\n--";
  body += boundary;
  body += "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
          std::to_string(start) + "-" + std::to_string(resource.size() - 1) + "/" +
          std::to_string(resource.size()) + "\r\n\r\n";
  body += part;
  // This line break belongs to the closing boundary, not to the part's data.
  body += "\r\n--";
  body += boundary;
  body += "--\r\n";
  std::string f = "Content-Type: multipart/x-byteranges; boundary=";
  f += boundary;
  f += "\r\n";
  // Counts the whole body with preamble, part header and boundaries, so it can only be worked out
  // once the body is complete.
  if (withLength) f += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return OriginReply::Make("206 Partial Content", f, body);
}

OriginReply RangeReplies::NotSatisfiable(std::string_view resource) {
  return OriginReply::Make("416 Requested Range Not Satisfiable",
                           "Content-Range: bytes */" + std::to_string(resource.size()) +
                               "\r\nContent-Length: 0\r\n",
                           "");
}

OriginServer::OriginServer(Script script) : script_(std::move(script)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
  addr.sin_port = 0;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    std::abort();  // the test cannot run without its origin
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the loop uses the listening socket at once. Clients can connect as soon
  // as the constructor returns.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

OriginServer::~OriginServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    released_ = true;
    // Wakes threads blocked in recv, while `released_` together with the notify below wakes those
    // waiting in a pause.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  // The accept thread must end first: after this no new connection thread can be added. The
  // listening descriptor is closed only then, so its number cannot be reused while accept still
  // uses it.
  acceptThread_.join();
  ::close(listenFd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moved out so the joins run without the mutex, which each Serve() needs once more before it
    // ends; joining under the lock would deadlock.
    threads.swap(connectionThreads_);
  }
  for (auto& t : threads) t.join();
}

std::string OriginServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<OriginRequest> OriginServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int OriginServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

bool OriginServer::WaitForConnections(int n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts connections accepted since the start, closed ones included; false means the limit
  // passed first.
  return changed_.wait_for(lock, limit, [&] { return connections_ >= n; });
}

bool OriginServer::WaitPaused(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return paused_ > 0; });
}

bool OriginServer::WaitPausedCount(int n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts replies paused at the same moment, so a test can hold several connections midway before
  // it releases them together.
  return changed_.wait_for(lock, limit, [&] { return paused_ >= n; });
}

void OriginServer::ReleasePause() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A lasting flag rather than a one-time signal, so a release that comes before the pause is
    // not lost.
    released_ = true;
  }
  changed_.notify_all();
}

bool OriginServer::WaitIdle(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Also true when nothing has connected yet, so a test that expects traffic should wait for the
  // connection first.
  return changed_.wait_for(lock, limit, [&] { return active_ == 0; });
}

void OriginServer::AcceptLoop() {
  for (;;) {
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A connection accepted while the destructor runs is closed unserved: the sweep over the open
    // descriptors has already passed and would not wake its thread.
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_;
    ++active_;
    // The descriptor is listed and its thread started under one lock, so the destructor sees both
    // or neither.
    openFds_.push_back(fd);
    connectionThreads_.emplace_back([this, fd] { Serve(fd); });
    changed_.notify_all();
  }
}

void OriginServer::Serve(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval tv{30, 0};  // a test that forgets to send must not hang the suite
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  std::string data;  // bytes received and not yet part of a request
  char buf[16384];
  OriginReply reply;
  for (int onConnection = 0;; ++onConnection) {
    OriginRequest request;
    request.onConnection = onConnection;
    // Looks before receiving, because the bytes left from the previous read may already hold the
    // next request.
    size_t headEnd = data.find("\r\n\r\n");
    while (headEnd == std::string::npos) {
      ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r <= 0) break;
      data.append(buf, static_cast<size_t>(r));
      headEnd = data.find("\r\n\r\n");
    }
    // A kept-open connection that the peer leaves between two requests ends
    // without a request of its own.
    if (onConnection > 0 && headEnd == std::string::npos) {
      // Clears the previous reply, so its resetOnClose does not turn this plain ending into a
      // reset.
      reply = OriginReply{};
      break;
    }
    int index;
    // A first request whose head never completes skips the parsing but is still recorded and given
    // to the script, with an empty head.
    if (headEnd != std::string::npos) {
      request.head = data.substr(0, headEnd + 4);
      data.erase(0, headEnd + 4);
      size_t sp1 = request.head.find(' ');
      size_t sp2 = request.head.find(' ', sp1 + 1);
      size_t eol = request.head.find("\r\n");
      // Both spaces must lie within the first line. For "GET /a HTTP/1.1" they are at 3 and 6 and
      // the line ends at 15, which gives "GET", "/a" and "HTTP/1.1".
      if (sp1 != std::string::npos && sp2 != std::string::npos && sp2 < eol) {
        request.method = request.head.substr(0, sp1);
        request.target = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
        request.version = request.head.substr(sp2 + 1, eol - sp2 - 1);
      }
      if (!request.HasField("Content-Length") &&
          request.Field("Transfer-Encoding").find("chunked") != std::string::npos) {
        // A chunked body: read until the last chunk and the blank line after
        // it (a test's bodies carry no trailer).
        auto end = [&]() -> size_t {
          // Gives the offset just past the body. A body without chunks is the 5 bytes matched
          // here; otherwise the line break before the zero is matched too, so a size line such as
          // "10" is not taken for the last chunk. For "3\r\nabc\r\n0\r\n\r\n" the match is at 6
          // and the body ends at 13.
          if (data.rfind("0\r\n\r\n", 0) == 0) return 5;
          const size_t at = data.find("\r\n0\r\n\r\n");
          return at == std::string::npos ? std::string::npos : at + 7;
        };
        while (end() == std::string::npos) {
          ssize_t r = ::recv(fd, buf, sizeof buf, 0);
          if (r <= 0) break;
          data.append(buf, static_cast<size_t>(r));
        }
        const size_t ended = end();
        request.complete = ended != std::string::npos;
        // The body as recorded holds every byte that came with it (a test
        // sees what was sent after its end); the next request on a kept
        // connection begins after the body's end.
        request.body = data;
        data.erase(0, ended == std::string::npos ? data.size() : ended);
      } else {
        // A missing field reads as "", which atol turns into 0, so such a request is complete at
        // once.
        size_t want = static_cast<size_t>(std::atol(request.Field("Content-Length").c_str()));
        while (data.size() < want) {
          // Asks for no more than the body still lacks, so this loop never reads into a following
          // request.
          ssize_t r = ::recv(fd, buf, std::min(sizeof buf, want - data.size()), 0);
          if (r <= 0) break;
          data.append(buf, static_cast<size_t>(r));
        }
        request.complete = data.size() >= want;
        request.body = data;
        data.erase(0, std::min(want, data.size()));
      }
    }
    {
      // Recorded before the script runs, so a script or a waiting test already finds this request
      // in Requests(). The index counts over all connections, unlike onConnection.
      std::lock_guard<std::mutex> lock(mutex_);
      index = static_cast<int>(requests_.size());
      requests_.push_back(request);
    }
    changed_.notify_all();

    reply = script_(request, index);
    // With 100 bytes, sendLimit 80, pauseAt 30 and dripCount 5: five single bytes go out, then 25
    // in one piece, then the pause, then 50; the last 20 are never sent.
    size_t total = std::min(reply.bytes.size(), reply.sendLimit);
    size_t first = std::min(total, reply.pauseAt);
    size_t dripped = 0;
    bool ok = true;
    while (ok && dripped < std::min(first, reply.dripCount)) {
      // A beforeDrip that returns false ends the sending and, with `ok` false, the connection.
      ok = (!reply.beforeDrip || reply.beforeDrip()) &&
           SendAll(fd, reply.bytes.data() + dripped, 1);
      if (ok) ++dripped;
    }
    ok = ok && SendAll(fd, reply.bytes.data() + dripped, first - dripped);
    if (ok && first < total) {
      std::unique_lock<std::mutex> lock(mutex_);
      ++paused_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
      --paused_;
      // Unlocked before sending, as a slow peer would otherwise block every other user of the
      // mutex.
      lock.unlock();
      ok = SendAll(fd, reply.bytes.data() + first, total - first);
    }
    // A reply cut by sendLimit never keeps the connection, so the peer sees it end short of what
    // was announced.
    if (ok && reply.keepOpen && total == reply.bytes.size()) continue;
    if (ok && reply.holdOpen) {
      // Silent until the peer goes away or the server stops.
      for (;;) {
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r == 0) break;
        // The 30-second receive time-out shows up here as EAGAIN and only means the peer is still
        // quiet, so the loop goes on unless the server is stopping.
        if (r < 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          if (stopping_ || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
        }
      }
    }
    break;
  }
  if (reply.resetOnClose) {
    // A zero linger time makes the close below send a reset instead of an orderly end.
    linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unlisted and closed under one lock; otherwise the destructor could shut down a number that
    // already belongs to another socket.
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    ::close(fd);
    // Counted down only after the close, so once WaitIdle() succeeds, the sockets of the served
    // connections are closed.
    --active_;
  }
  changed_.notify_all();
}

}  // namespace korvane::ktest
