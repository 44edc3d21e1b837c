/*
 * Talks to a loopback port over a blocking IPv4 socket and splits what comes back into head, body
 * and status. When the socket, bind or connect fails, fd_ stays -1 and later calls fall through
 * with empty, false or timed-out results. Reads poll for the time left before they receive, so a
 * silent peer cannot hold them past their limit. A read that sees the peer close runs a
 * process-wide hook before it returns to the test.
 */
#include "support/LoopbackClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>

namespace korvane::ktest {

namespace {
// Lets one thread replace the hook while clients on other threads are reading.
std::mutex g_hookMutex;
std::function<void(uint16_t)> g_peerClosedHook;  // guarded by g_hookMutex
}  // namespace

void LoopbackClient::SetPeerClosedHook(std::function<void(uint16_t localPort)> hook) {
  std::lock_guard<std::mutex> hold(g_hookMutex);
  g_peerClosedHook = std::move(hook);
}

void LoopbackClient::PeerClosed() const {
  // The hook is copied under the lock and called outside it, so a slow hook does not hold up other
  // clients and may itself set a new one. A call already under way can still run the old hook.
  std::function<void(uint16_t)> hook;
  {
    std::lock_guard<std::mutex> hold(g_hookMutex);
    hook = g_peerClosedHook;
  }
  if (hook) hook(LocalPort());
}

ReceivedResponse ReceivedResponse::From(std::string raw) {
  ReceivedResponse r;
  r.raw = std::move(raw);
  size_t end = r.raw.find("\r\n\r\n");
  if (end != std::string::npos) {
    // The four bytes of the blank line stay in the head; Field relies on every line there ending
    // in CRLF.
    r.head = r.raw.substr(0, end + 4);
    r.body = r.raw.substr(end + 4);
  } else {
    // Without a blank line everything counts as body, and the empty head leaves status and fields
    // empty too.
    r.body = r.raw;
  }
  if (r.head.rfind("HTTP/", 0) == 0) {
    size_t sp = r.head.find(' ');
    // In "HTTP/1.1 200 OK" the spaces are at 8 and 12, which gives "200". The \r ends the code
    // when no reason phrase follows.
    size_t sp2 = r.head.find_first_of(" \r", sp + 1);
    if (sp != std::string::npos && sp2 != std::string::npos) r.status = r.head.substr(sp + 1, sp2 - sp - 1);
  }
  return r;
}

std::string ReceivedResponse::Field(std::string_view name) const {
  // Starting at the first CRLF skips the status line.
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    std::string_view line(head.data() + start, end - start);
    size_t colon = line.find(':');
    // The colon must stand right after the name's length, so "Content" does not match
    // "Content-Length", whose colon is at 14.
    if (colon != std::string_view::npos && colon == name.size()) {
      bool same = true;
      for (size_t i = 0; i < colon; ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) !=
            std::tolower(static_cast<unsigned char>(name[i])))
          same = false;
      if (same) {
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        return std::string(v);
      }
    }
    pos = end;
  }
  return "";
}

// Tells a field with an empty value from an absent one, which Field cannot. The CRLF before and
// the colon after the name make it match whole names only: "Length" is not found in
// "Content-Length:".
bool ReceivedResponse::HasField(std::string_view name) const {
  std::string lower = "\r\n";
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  lower += ':';
  std::string h;
  for (char c : head) h += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return h.find(lower) != std::string::npos;
}

LoopbackClient::LoopbackClient(uint16_t port, const char* source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ >= 0 && source != nullptr) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    // The port in `from` is 0, so the system picks a free one at the given address.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) {
    // Small sends go out at once instead of waiting to be joined with later ones.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
}

LoopbackClient::~LoopbackClient() { Close(); }

uint16_t LoopbackClient::LocalPort() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

void LoopbackClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Forgetting the descriptor makes a second Close, such as the destructor's, do nothing rather
  // than close a number that may have been reused.
  fd_ = -1;
}

void LoopbackClient::ShutdownSending() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void LoopbackClient::Reset() {
  if (fd_ < 0) return;
  // Lingering for zero seconds makes close drop unsent data and send a reset.
  linger lg{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  Close();
}

bool LoopbackClient::Send(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a broken connection
    // into a false result instead of a SIGPIPE that ends the test process.
    ssize_t r = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (r <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(r));
  }
  return fd_ >= 0;
}

namespace {
// One read with a deadline: >0 bytes, 0 closed, -1 error or time out.
ssize_t ReadSome(int fd, char* buf, size_t n, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Worked out again each round, so an interrupted poll does not extend the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    ssize_t got = ::recv(fd, buf, n, 0);
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? -1 : got;
  }
}
}  // namespace

std::string LoopbackClient::ReadAll(std::chrono::milliseconds limit) {
  // No string reaches this size, so only a close, an error or the limit ends the read.
  return ReadAtLeast(static_cast<size_t>(-1), limit);
}

std::string LoopbackClient::ReadAtLeast(size_t n, std::chrono::milliseconds limit) {
  // One deadline covers the whole call, not each read. The result can exceed n, since whatever a
  // read delivers is kept whole.
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buf[16384];
  while (fd_ >= 0 && out.size() < n) {
    ssize_t r = ReadSome(fd_, buf, sizeof buf, deadline);
    // Only an orderly close runs the hook here; errors and time-outs both come back as -1 and do
    // not.
    if (r == 0) PeerClosed();
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

LoopbackClient::End LoopbackClient::ReadToEnd(std::string& bytes,
                                              std::chrono::milliseconds limit) {
  // Polls and receives by itself because ReadSome gives -1 for a reset and a time-out alike.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[16384];
  while (fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return End::kTimedOut;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return End::kTimedOut;
    const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got > 0) {
      bytes.append(buf, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Unlike in the other reads, the hook also runs after a reset; any receive error not retried
    // above is reported as kReset.
    PeerClosed();
    return got == 0 ? End::kClosed : End::kReset;
  }
  return End::kTimedOut;
}

std::string LoopbackClient::ReadUntil(std::string_view marker, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buf[16384];
  // Searching all of `out` finds a marker split across two reads; bytes that arrived after the
  // marker are returned too.
  while (fd_ >= 0 && out.find(marker) == std::string::npos) {
    ssize_t r = ReadSome(fd_, buf, sizeof buf, deadline);
    if (r == 0) PeerClosed();
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

ReceivedResponse LoopbackClient::Exchange(uint16_t port, std::string_view request,
                                          const char* source) {
  LoopbackClient client(port, source);
  // The result is ignored so that an answer sent before the whole request was taken is still read.
  // ReadAll then waits for the peer to close, up to its default limit.
  client.Send(request);
  return ReceivedResponse::From(client.ReadAll());
}

}  // namespace korvane::ktest
