#include "proxy/QueueFetcher.h"

#include <algorithm>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/AsciiCase.h"
#include "cache/CacheCare.h"
#include "cache/StoredPageText.h"
#include "config/ProxySettings.h"
#include "core/ProxyService.h"
#include "http/HtmlRequisites.h"
#include "http/UrlComponents.h"
#include "log/LogMask.h"
#include "log/LogView.h"
#include "net/LocalAuthority.h"
#include "net/NetSocket.h"
#include "net/OriginTls.h"
#include "net/TlsStream.h"

namespace korvane {

namespace {

constexpr std::size_t kMaxHeader = 65536;

// "host[:port]" of an absolute URL, for the Host field.
std::string AuthorityOf(const std::string& url) {
  const std::size_t start = url.find("://");
  if (start == std::string::npos) return {};
  const std::size_t end = url.find_first_of("/?#", start + 3);
  std::string authority = url.substr(start + 3, end == std::string::npos ? end : end - start - 3);
  const std::size_t at = authority.rfind('@');
  return at == std::string::npos ? authority : authority.substr(at + 1);
}

int StatusOf(const std::string& header) {
  const std::size_t space = header.find(' ');
  if (space == std::string::npos || header.size() < space + 4) return 0;
  int status = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (header[i] < '0' || header[i] > '9') return 0;
    status = status * 10 + (header[i] - '0');
  }
  return status;
}

bool IsHtml(const std::string& header) {
  return SearchableKindOf(header) == SearchableKind::kHtml;
}

bool KeepsInQueue(int status) { return status == 0 || status == 502 || status == 503 || status == 504; }

bool IsHttps(const std::string& url) { return ascii::StartsWithIgnoreCase(url, "https://"); }

// Takes an answer's bytes as they come: the header block (at most
// kMaxHeader bytes), then up to kKeptBody bytes of the body when kept.
struct AnswerReader {
  QueueFetcher::Answer answer;
  std::string received;
  bool keepBody = false;
  bool headerDone = false;

  // false when the header grew too long.
  bool Take(const char* bytes, std::size_t n) {
    if (headerDone) {
      if (keepBody && answer.body.size() < QueueFetcher::kKeptBody) {
        answer.body.append(bytes, std::min(n, QueueFetcher::kKeptBody - answer.body.size()));
      }
      return true;
    }
    received.append(bytes, n);
    const std::size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos) return received.size() <= kMaxHeader;
    headerDone = true;
    answer.header = received.substr(0, end + 4);
    answer.status = StatusOf(answer.header);
    if (keepBody) answer.body = received.substr(end + 4, QueueFetcher::kKeptBody);
    return true;
  }
};

bool SendAll(ByteStream& stream, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const int n = stream.Send(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads from `stream` until the end, or only the header block.
QueueFetcher::Answer ReadAnswer(ByteStream& stream, bool keepBody, bool headerOnly) {
  AnswerReader reader;
  reader.keepBody = keepBody;
  char buffer[16384];
  while (!(headerOnly && reader.headerDone)) {
    const int n = stream.Receive(buffer, sizeof buffer);
    if (n <= 0 || !reader.Take(buffer, static_cast<std::size_t>(n))) break;
  }
  return reader.answer;
}

// "GET target" of an absolute URL: its path and query, without a fragment.
std::string OriginFormTarget(const UrlComponents& parts) {
  std::string target(parts.path.empty() ? "/" : parts.path);
  const std::string_view extra = parts.extra.substr(0, parts.extra.find('#'));
  return target + std::string(extra);
}

}  // namespace

QueueFetcher::QueueFetcher(ProxyService& service, CacheCare& care)
    : service_(service), care_(care) {}

QueueFetcher::~QueueFetcher() { Stop(); }  // before the trust goes

void QueueFetcher::Start(ProxySettings& settings) {
  if (settings.GetFetchQueue() == 0 || !care_.fetchQueue().IsOpen()) return;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!threads_.empty()) return;
    settings_ = &settings;
    stop_ = false;
    seen_.assign(kParallel, generation_);
    working_.assign(kParallel, false);
    for (int slot = 0; slot < kParallel; ++slot) threads_.emplace_back([this, slot] { Run(slot); });
  }
  settings.SetOfflineWatcher([this](int offline) {
    if (offline == 0) Wake();
  });
  care_.fetchQueue().SetFetcher([this] { Wake(); });
  if (settings.GetOfflineMode() == 0 && care_.fetchQueue().Count() > 0) Wake();
}

void QueueFetcher::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(threads_);
  }
  changed_.notify_all();
  for (std::thread& t : threads) t.join();
  // A watcher call under way meanwhile finds no thread and does nothing.
  if (settings_ != nullptr) settings_->SetOfflineWatcher({});
  care_.fetchQueue().SetFetcher({});
  settings_ = nullptr;
}

void QueueFetcher::Wake() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (threads_.empty()) return;
    ++generation_;
  }
  changed_.notify_all();
}

bool QueueFetcher::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, limit, [this] {
    for (std::size_t i = 0; i < seen_.size(); ++i) {
      if (seen_[i] != generation_ || working_[i]) return false;
    }
    return true;
  });
}

bool QueueFetcher::Stopping() {
  std::lock_guard<std::mutex> hold(mutex_);
  return stop_;
}

void QueueFetcher::Run(int slot) {
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(mutex_);
      changed_.wait(hold, [&] { return stop_ || seen_[slot] != generation_; });
      if (stop_) return;
      seen_[slot] = generation_;
      working_[slot] = true;
    }
    // Through the queue until it has nothing this thread may take.
    for (std::string url; !(url = TakeNext()).empty();) {
      FetchQueued(url);
      std::lock_guard<std::mutex> hold(mutex_);
      busy_.erase(std::find(busy_.begin(), busy_.end(), url));
      tried_.push_back(url);  // a URL kept waits for the next pass
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      working_[slot] = false;
    }
    changed_.notify_all();
  }
}

std::string QueueFetcher::TakeNext() {
  for (;;) {
    std::vector<std::string> skipped;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stop_) return {};
      if (triedIn_ != generation_) {
        triedIn_ = generation_;
        tried_.clear();
      }
      skipped = busy_;
      skipped.insert(skipped.end(), tried_.begin(), tried_.end());
    }
    if (settings_->GetOfflineMode() != 0) return {};
    std::string url = care_.fetchQueue().NextExcept(skipped);
    if (url.empty()) return {};
    std::lock_guard<std::mutex> hold(mutex_);
    // Looked at again under the lock: another thread may have taken the URL,
    // or fetched it to its end in this pass, since the list was copied.
    const bool takenMeanwhile = std::find(busy_.begin(), busy_.end(), url) != busy_.end() ||
                                (triedIn_ == generation_ &&
                                 std::find(tried_.begin(), tried_.end(), url) != tried_.end());
    if (takenMeanwhile) continue;
    busy_.push_back(url);
    return url;
  }
}

void QueueFetcher::FetchQueued(const std::string& url) {
  const Answer page = FetchThroughProxy(url, true);
  if (KeepsInQueue(page.status)) {
    if (!Stopping()) {
      ShowLine("-- Cannot fetch from queue [%s] (%d), kept\r\n",
               LogMask::EscapeControls(url).c_str(), page.status);
    }
    return;
  }
  int requisites = 0;
  if (page.status == 200 && IsHtml(page.header)) {
    const std::optional<std::string> html = DecodedBody(page.header, page.body);
    for (const std::string& requisite : html ? PageRequisites(*html, url) : std::vector<std::string>()) {
      if (Stopping()) return;  // the page stays queued: the next run fetches it whole
      if (requisite == url) continue;
      if (!KeepsInQueue(FetchThroughProxy(requisite, false).status)) ++requisites;
    }
  }
  care_.fetchQueue().Remove(url);
  ShowLine("-- Fetched from queue [%s], %d requisites\r\n", LogMask::EscapeControls(url).c_str(),
           requisites);
}

bool QueueFetcher::Register(int fd) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (stop_) return false;
  sockets_.push_back(fd);
  return true;
}

void QueueFetcher::Unregister(int fd) {
  std::lock_guard<std::mutex> hold(mutex_);
  sockets_.erase(std::find(sockets_.begin(), sockets_.end(), fd));
}

QueueFetcher::Answer QueueFetcher::FetchThroughProxy(const std::string& url, bool keepBody) {
  if (IsHttps(url)) return FetchThroughTunnel(url, keepBody);
  Answer answer;
  const std::uint16_t port = service_.pool().ListeningPort();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || port == 0) {
    if (fd >= 0) ::close(fd);
    return answer;
  }
  if (!Register(fd)) {
    ::close(fd);
    return answer;
  }
  sockaddr_in proxy{};
  proxy.sin_family = AF_INET;
  proxy.sin_port = htons(port);
  proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = "GET " + url + " HTTP/1.1\r\nHost: " + AuthorityOf(url) +
                              "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&proxy), sizeof proxy) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size());
  // Each wait is bounded: the proxy answers (or gives up) within its own
  // time-outs, twice over for a slow origin.
  const int waitMs = (settings_ != nullptr ? settings_->GetTimeout() : 30) * 2000 + 5000;
  AnswerReader reader;
  reader.keepBody = keepBody;
  char buffer[16384];
  while (ok) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0 || !reader.Take(buffer, static_cast<std::size_t>(n))) break;
  }
  answer = std::move(reader.answer);
  Unregister(fd);
  ::close(fd);
  return answer;
}

OriginTls* QueueFetcher::OwnLeafTrust() {
  if (settings_ == nullptr || settings_->GetIntercept() == 0 || !service_.OpenInterception()) {
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(trustLock_);
  if (ownLeafTrust_ == nullptr) {
    auto trust = std::make_unique<OriginTls>();
    const std::string authority = (ProxyService::AuthorityFolder(settings_->GetProfilePath()) /
                                   std::string(LocalAuthority::kCertificateName))
                                      .string();
    std::string problem;
    if (!trust->Load(authority, problem)) return nullptr;  // tried again at the next fetch
    ownLeafTrust_ = std::move(trust);
  }
  return ownLeafTrust_.get();
}

QueueFetcher::Answer QueueFetcher::FetchThroughTunnel(const std::string& url, bool keepBody) {
  const std::uint16_t port = service_.pool().ListeningPort();
  OriginTls* trust = OwnLeafTrust();
  if (port == 0 || trust == nullptr) return {};
  NetSocket socket;
  if (!socket.Connect("127.0.0.1", port)) return {};
  const int fd = socket.handle();
  if (!Register(fd)) return {};
  Answer answer = FetchInside(socket, *trust, url, keepBody);
  Unregister(fd);
  return answer;
}

QueueFetcher::Answer QueueFetcher::FetchInside(NetSocket& socket, OriginTls& trust,
                                               const std::string& url, bool keepBody) {
  UrlComponents parts;
  if (!CrackUrl(url, parts)) return {};
  const std::string authority = AuthorityOf(url);
  const std::string tunnelTo =
      BracketedHost(UnbracketedHost(parts.host)) + ":" + std::to_string(parts.port);
  if (!SendAll(socket, "CONNECT " + tunnelTo + " HTTP/1.1\r\nHost: " + tunnelTo + "\r\n\r\n")) {
    return {};
  }
  // The proxy's refusal (a denied host, a port not allowed) is its answer.
  const Answer tunnel = ReadAnswer(socket, false, true);
  if (tunnel.status != 200) return tunnel;
  TlsStream tls(socket);
  if (tls.Connect(trust, std::string(UnbracketedHost(parts.host)), parts.port) !=
      TlsHandshake::kDone) {
    return {};
  }
  const std::string request = "GET " + OriginFormTarget(parts) + " HTTP/1.1\r\nHost: " +
                              authority + "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  return SendAll(tls, request) ? ReadAnswer(tls, keepBody, false) : Answer{};
}

}  // namespace korvane
