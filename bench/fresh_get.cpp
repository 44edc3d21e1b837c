// fresh_get: a load client for the loopback benchmark.
//
// Every request uses a new TCP connection, sends one GET with
// "Connection: close" and reads the answer until the peer closes, the way a
// browser talks to the proxy. It measures either the latency of each request
// (connect to last byte) or the body rate of each transfer, and prints one
// line of key=value pairs that bench.py reads.
//
//   fresh_get --port P --target URL [--host H] [--count N] [--warmup W]
//             [--mode latency|bulk] [--min-body BYTES] [--seconds LIMIT]
//             [--first N]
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
    else if (a == "--mode") o.bulk = std::string_view(value()) == "bulk";
    else if (a == "--min-body") o.minBody = std::atoll(value());
    else if (a == "--seconds") o.seconds = std::atof(value());
    else Usage("unknown option");
  }
  if (o.port <= 0 || o.port > 65535 || o.target.empty()) Usage("--port and --target are required");
  if (o.count < 1) Usage("--count must be at least 1");
  if (o.host.empty()) o.host = "127.0.0.1";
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
  r += "Connection: close\r\n";
  r += "\r\n";
  return r;
}

Outcome FetchOnce(const Options& o, const std::string& request, std::vector<char>& buf) {
  Outcome out;
  const auto start = Clock::now();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return out;
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(o.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return out;
  }
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return out;
    }
    sent += static_cast<size_t>(n);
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
  // "HTTP/1.x 200 ..."
  size_t sp = head.find(' ');
  if (sp != std::string::npos) out.status = std::atoi(head.c_str() + sp + 1);
  out.bodyBytes = body;
  out.ok = out.status == 200 && body >= o.minBody;
  return out;
}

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

  int sequence = o.first;
  for (int i = 0; i < o.warmup && Clock::now() < deadline; ++i) {
    FetchOnce(o, BuildRequest(o, Expand(o.target, sequence++)), buf);
  }

  std::vector<double> samples;  // seconds per request, or MB/s per transfer
  samples.reserve(static_cast<size_t>(o.count));
  int errors = 0;
  int lastStatus = 0;
  long long lastBody = 0;
  for (int i = 0; i < o.count && Clock::now() < deadline; ++i) {
    Outcome r = FetchOnce(o, BuildRequest(o, Expand(o.target, sequence++)), buf);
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
