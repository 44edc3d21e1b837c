// fresh_get: a load client for the loopback benchmark.
//
// By default every request uses a new TCP connection, sends one GET with
// "Connection: close" and reads the answer until the peer closes. With
// --keepalive one connection carries request after request (HTTP/1.1 without
// "Connection: close"), each answer read by its Content-Length or chunked
// framing, the way a browser talks over a long-lived connection; when the
// peer says close, or closes, the next request opens a new connection and the
// count of connections says so (a request that finds a reused connection dead
// before any answer byte is sent again once on a new one). With --connect
// every new connection first asks for a tunnel ("CONNECT host:port") and
// carries the request through it once the answer is 2xx. It measures either
// the latency of each request (connect, or sending on a kept connection, to
// the last byte), the body rate of each transfer, or (--mode connect) the
// time from connect to the end of the tunnel's 2xx answer, and prints one
// line of key=value pairs that bench.py reads.
//
//   fresh_get --port P --target URL [--host H] [--count N] [--warmup W]
//             [--mode latency|bulk|connect] [--min-body BYTES]
//             [--seconds LIMIT] [--first N] [--keepalive]
//             [--connect HOST:PORT]
//
// --target is sent as the request target as it stands (an absolute URL when
// talking to a proxy, a path when talking to the origin). Every "{n}" in it is
// replaced by the request's sequence number (counted from --first), so a
// run can ask for URLs that no cache has seen. Only 127.0.0.1 is ever
// contacted. The run stops after N requests or after LIMIT seconds, whichever
// comes first; every socket has a receive and send time-out, so a silent peer
// cannot hang it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int port = 0;
  std::string target;
  std::string host;
  int count = 500;
  int warmup = 20;
  int first = 0;
  bool bulk = false;
  bool connectOnly = false;
  bool keepAlive = false;
  std::string tunnel;  // host:port of a CONNECT tunnel, or empty
  long long minBody = 0;
  double seconds = 120;
};

struct Outcome {
  bool ok = false;
  int status = 0;
  long long bodyBytes = 0;
  double seconds = 0;
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr, "fresh_get: %s\n", why);
  std::exit(2);
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage("missing value");
      return argv[++i];
    };
    if (a == "--port") o.port = std::atoi(value());
    else if (a == "--target") o.target = value();
    else if (a == "--host") o.host = value();
    else if (a == "--count") o.count = std::atoi(value());
    else if (a == "--warmup") o.warmup = std::atoi(value());
    else if (a == "--first") o.first = std::atoi(value());
    else if (a == "--mode") {
      const std::string_view m = value();
      o.bulk = m == "bulk";
      o.connectOnly = m == "connect";
    }
    else if (a == "--keepalive") o.keepAlive = true;
    else if (a == "--connect") o.tunnel = value();
    else if (a == "--min-body") o.minBody = std::atoll(value());
    else if (a == "--seconds") o.seconds = std::atof(value());
    else Usage("unknown option");
  }
  if (o.port <= 0 || o.port > 65535 || o.target.empty()) Usage("--port and --target are required");
  if (o.count < 1) Usage("--count must be at least 1");
  if (o.host.empty()) o.host = "127.0.0.1";
  if (o.connectOnly && o.tunnel.empty()) Usage("--mode connect needs --connect");
  return o;
}

std::string Expand(const std::string& pattern, int n) {
  std::string out;
  const std::string number = std::to_string(n);
  for (size_t i = 0; i < pattern.size();) {
    if (pattern.compare(i, 3, "{n}") == 0) {
      out += number;
      i += 3;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

// A header set of the size and shape a desktop browser sends.
std::string BuildRequest(const Options& o, const std::string& target) {
  std::string r;
  r.reserve(700);
  r += "GET " + target + " HTTP/1.1\r\n";
  r += "Host: " + o.host + "\r\n";
  r += "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n";
  r += "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n";
  r += "Accept-Language: ja,en-US;q=0.7,en;q=0.3\r\n";
  r += "Referer: http://" + o.host + "/index.html\r\n";
  if (!o.keepAlive) r += "Connection: close\r\n";
  r += "\r\n";
  return r;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

int StatusOf(const std::string& head) {
  // "HTTP/1.x 200 ..."
  size_t sp = head.find(' ');
  return sp == std::string::npos ? 0 : std::atoi(head.c_str() + sp + 1);
}

// A TCP connection to 127.0.0.1:port with time-outs on every send and
// receive; -1 on failure.
int Dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Asks the proxy on fd for a tunnel to o.tunnel and reads its answer header
// byte by byte, so that nothing of what follows through the tunnel is taken.
// Returns the answer's status (0 when there was none).
int OpenTunnel(const Options& o, int fd) {
  const std::string request = "CONNECT " + o.tunnel + " HTTP/1.1\r\nHost: " + o.tunnel +
                              "\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n\r\n";
  if (!SendAll(fd, request)) return 0;
  std::string head;
  while (head.size() < 65536) {
    char c;
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    head += c;
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return StatusOf(head);
  }
  return 0;
}

// A new connection, through a tunnel when one is asked for; -1 on failure,
// with the status of a refused tunnel in *refused.
int OpenConnection(const Options& o, int* refused) {
  int fd = Dial(o.port);
  if (fd < 0 || o.tunnel.empty()) return fd;
  const int status = OpenTunnel(o, fd);
  if (status < 200 || status > 299) {
    *refused = status;
    ::close(fd);
    return -1;
  }
  return fd;
}

Outcome FetchOnce(const Options& o, const std::string& request, std::vector<char>& buf) {
  Outcome out;
  const auto start = Clock::now();
  int fd = OpenConnection(o, &out.status);
  if (fd < 0) return out;
  if (o.connectOnly) {
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    out.status = 200;
    out.ok = true;
    ::close(fd);
    return out;
  }
  if (!SendAll(fd, request)) {
    ::close(fd);
    return out;
  }
  // Keep the header (up to the blank line) to read the status; count the rest.
  std::string head;
  bool inBody = false;
  bool failed = false;
  long long body = 0;
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (inBody) {
      body += n;
      continue;
    }
    head.append(buf.data(), static_cast<size_t>(n));
    size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      inBody = true;
      body += static_cast<long long>(head.size() - (end + 4));
      head.resize(end);
    } else if (head.size() > 65536) {
      failed = true;
      break;
    }
  }
  ::close(fd);
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!inBody || failed) return out;
  out.status = StatusOf(head);
  out.bodyBytes = body;
  out.ok = out.status == 200 && body >= o.minBody;
  return out;
}

// The value of header field `name` in `head` (without the status line), or
// empty.
std::string FieldValue(const std::string& head, const char* name) {
  const size_t len = std::strlen(name);
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const size_t line = pos + 2;
    size_t next = head.find("\r\n", line);
    const size_t stop = next == std::string::npos ? head.size() : next;
    if (stop - line > len && head[line + len] == ':' && ::strncasecmp(head.c_str() + line, name, len) == 0) {
      size_t v = line + len + 1;
      while (v < stop && (head[v] == ' ' || head[v] == '\t')) ++v;
      size_t e = stop;
      while (e > v && (head[e - 1] == ' ' || head[e - 1] == '\t')) --e;
      return head.substr(v, e - v);
    }
    pos = next;
  }
  return {};
}

bool HasToken(const std::string& value, const char* token) {
  const size_t len = std::strlen(token);
  for (size_t i = 0; i + len <= value.size(); ++i) {
    if (::strncasecmp(value.c_str() + i, token, len) == 0 && (i == 0 || value[i - 1] == ' ' || value[i - 1] == ',') &&
        (i + len == value.size() || value[i + len] == ' ' || value[i + len] == ',')) {
      return true;
    }
  }
  return false;
}

// One connection that carries request after request; bytes read beyond an
// answer stay for the next one.
class KeptConnection {
 public:
  explicit KeptConnection(const Options& o) : o_(o) {}
  ~KeptConnection() { Close(); }

  int opened() const { return opened_; }
  int resent() const { return resent_; }

  Outcome Fetch(const std::string& request) {
    Outcome out;
    const auto start = Clock::now();
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool reused = fd_ >= 0;
      if (!reused) {
        fd_ = OpenConnection(o_, &out.status);
        if (fd_ < 0) return out;
        ++opened_;
        pending_.clear();
      }
      bool anyByte = false;
      const bool sent = SendAll(fd_, request);
      if (sent && ReadAnswer(out, &anyByte)) {
        out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return out;
      }
      Close();
      // A kept connection the peer closed meanwhile: once more on a new one.
      if (!reused || anyByte) return out;
      ++resent_;
    }
    return out;
  }

 private:
  bool Fill(bool* anyByte) {
    char chunk[16384];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      *anyByte = true;
      pending_.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }

  // Takes a line ending in CRLF from the buffer (without it).
  bool Line(std::string* line, bool* anyByte) {
    for (;;) {
      size_t end = pending_.find("\r\n");
      if (end != std::string::npos) {
        line->assign(pending_, 0, end);
        pending_.erase(0, end + 2);
        return true;
      }
      if (pending_.size() > 65536 || !Fill(anyByte)) return false;
    }
  }

  // Counts `count` body bytes; false when the connection ends before.
  bool Skip(long long count, bool* anyByte, long long* body) {
    while (count > 0) {
      if (pending_.empty() && !Fill(anyByte)) return false;
      const long long take = std::min<long long>(count, static_cast<long long>(pending_.size()));
      pending_.erase(0, static_cast<size_t>(take));
      count -= take;
      *body += take;
    }
    return true;
  }

  bool ReadAnswer(Outcome& out, bool* anyByte) {
    std::string head;
    for (;;) {
      size_t end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        head.assign(pending_, 0, end + 2);
        pending_.erase(0, end + 4);
        break;
      }
      if (pending_.size() > 65536 || !Fill(anyByte)) return false;
    }
    out.status = StatusOf(head);
    const std::string connection = FieldValue(head, "Connection");
    bool closeAfter = HasToken(connection, "close") ||
                      (head.compare(0, 8, "HTTP/1.0") == 0 && !HasToken(connection, "keep-alive"));
    long long body = 0;
    const std::string length = FieldValue(head, "Content-Length");
    if (out.status == 204 || out.status == 304 || (out.status >= 100 && out.status < 200)) {
      // no body
    } else if (HasToken(FieldValue(head, "Transfer-Encoding"), "chunked")) {
      for (;;) {
        std::string line;
        if (!Line(&line, anyByte)) return false;
        const long long size = std::strtoll(line.c_str(), nullptr, 16);
        if (size < 0) return false;
        if (size == 0) break;
        if (!Skip(size, anyByte, &body)) return false;
        if (!Line(&line, anyByte)) return false;
      }
      for (;;) {  // trailer fields up to the blank line
        std::string line;
        if (!Line(&line, anyByte)) return false;
        if (line.empty()) break;
      }
    } else if (!length.empty()) {
      if (!Skip(std::atoll(length.c_str()), anyByte, &body)) return false;
    } else {
      // Delimited by the end of the connection.
      body += static_cast<long long>(pending_.size());
      pending_.clear();
      while (Fill(anyByte)) {
        body += static_cast<long long>(pending_.size());
        pending_.clear();
      }
      closeAfter = true;
    }
    out.bodyBytes = body;
    out.ok = out.status == 200 && body >= o_.minBody;
    if (closeAfter) Close();
    return true;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  const Options& o_;
  int fd_ = -1;
  int opened_ = 0;
  int resent_ = 0;
  std::string pending_;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t idx = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(idx, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseArgs(argc, argv);
  std::vector<char> buf(o.bulk ? (1 << 20) : 16384);
  const auto deadline = Clock::now() + std::chrono::duration<double>(o.seconds);

  KeptConnection kept(o);
  auto fetch = [&](const std::string& request) {
    return o.keepAlive ? kept.Fetch(request) : FetchOnce(o, request, buf);
  };
  int sequence = o.first;
  for (int i = 0; i < o.warmup && Clock::now() < deadline; ++i) {
    fetch(BuildRequest(o, Expand(o.target, sequence++)));
  }
  const int openedBefore = kept.opened();
  const int resentBefore = kept.resent();

  std::vector<double> samples;  // seconds per request, or MB/s per transfer
  samples.reserve(static_cast<size_t>(o.count));
  int errors = 0;
  int lastStatus = 0;
  long long lastBody = 0;
  for (int i = 0; i < o.count && Clock::now() < deadline; ++i) {
    Outcome r = fetch(BuildRequest(o, Expand(o.target, sequence++)));
    lastStatus = r.status;
    lastBody = r.bodyBytes;
    if (!r.ok) {
      ++errors;
      continue;
    }
    if (o.bulk) {
      samples.push_back(r.seconds > 0 ? static_cast<double>(r.bodyBytes) / 1e6 / r.seconds : 0);
    } else {
      samples.push_back(r.seconds);
    }
  }

  // In keep-alive mode: connections opened and requests sent again during
  // the measured requests; without it every request had a connection of its
  // own.
  const int measured = static_cast<int>(samples.size()) + errors;
  const int connections = o.keepAlive ? kept.opened() - openedBefore : measured;
  std::printf("connections=%d resent=%d ", connections, kept.resent() - resentBefore);
  if (o.bulk) {
    std::printf("ok=%zu errors=%d status=%d body=%lld mbps_median=%.1f mbps_min=%.1f mbps_max=%.1f\n",
                samples.size(), errors, lastStatus, lastBody, Percentile(samples, 0.5),
                Percentile(samples, 0.0), Percentile(samples, 1.0));
  } else {
    double mean = 0;
    for (double s : samples) mean += s;
    if (!samples.empty()) mean /= static_cast<double>(samples.size());
    std::printf("ok=%zu errors=%d status=%d body=%lld median_ms=%.4f p99_ms=%.4f mean_ms=%.4f min_ms=%.4f\n",
                samples.size(), errors, lastStatus, lastBody, Percentile(samples, 0.5) * 1e3,
                Percentile(samples, 0.99) * 1e3, mean * 1e3, Percentile(samples, 0.0) * 1e3);
  }
  return samples.empty() ? 1 : 0;
}
