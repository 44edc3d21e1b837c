#pragma once
// Fetches the fetch queue (cache/FetchQueue.h) in the background once the
// proxy is online: when OfflineMode goes to 0 (the desktop switch, the
// status page's switch, a reload of the profile), at start when online, and
// when asked (the queue page's "fetch now", a URL added while online).
//
// Each URL is an ordinary request to the proxy itself over loopback, so it
// takes the whole request road (admission, deny list, cache decision,
// forwarding, storing) like a browser's, and its answer is read to the end
// so that the copy is stored whole. For an HTML page its requisites
// (http/HtmlRequisites.h) are fetched the same way after it, one level
// deep. An https URL goes through a tunnel that the proxy intercepts, TLS
// inside it trusting the local authority (and the system's roots), so the
// copy lands where a browser's would; without [Https] Intercept, or when the
// tunnel or the handshake fails, it stays queued (a tunnel's bytes are never
// stored). A URL leaves the queue once the proxy answered it with anything but
// a 502, 503 or 504 (those, and a connection that failed, keep it for the
// next time online); a URL is tried once between two Wakes, so one the
// origin keeps failing waits for the next pass instead of being asked again
// at once. At most kParallel requests run at once, one on each
// fetch thread.
//
// Log view: "-- Fetched from queue [url], N requisites" for each page done,
// "-- Cannot fetch from queue [url] (status), kept" for one kept.
//
// Threads: Start, Stop from the service's thread (BackgroundJob; Stop runs
// before the workers stop); Wake and WaitIdle from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/BackgroundJob.h"

namespace korvane {

class ByteStream;
class CacheCare;
class NetSocket;
class OriginTls;
class ProxyService;

class QueueFetcher : public BackgroundJob {
 public:
  static constexpr int kParallel = 4;

  QueueFetcher(ProxyService& service, CacheCare& care);
  ~QueueFetcher() override;  // Stop
  QueueFetcher(const QueueFetcher&) = delete;
  QueueFetcher& operator=(const QueueFetcher&) = delete;

  // With FetchQueue on: starts the fetch threads and watches OfflineMode;
  // fetches at once when online and the queue holds URLs.
  void Start(ProxySettings& settings) override;
  // Ends every fetch under way (its connection shut down) and joins.
  void Stop() override;

  // Goes through the queue now, unless offline.
  void Wake();
  // True once every fetch thread has gone through the queue since the last
  // Wake and waits; at most `limit`.
  bool WaitIdle(std::chrono::milliseconds limit);

  struct Answer {
    int status = 0;      // 0: no answer (the connection failed)
    std::string header;  // the header block
    std::string body;    // up to kKeptBody bytes of the body
  };
  static constexpr std::size_t kKeptBody = 2 * 1024 * 1024;
  // One GET of `url` through the proxy at 127.0.0.1:port; the whole answer
  // is read, `keepBody` keeps its first kKeptBody bytes. An https URL goes
  // through FetchThroughTunnel.
  Answer FetchThroughProxy(const std::string& url, bool keepBody);

 private:
  void Run(int slot);
  // The next queued URL that no thread is fetching and that was not tried
  // since the last Wake, marked busy; empty when there is none, offline or
  // stopping.
  std::string TakeNext();
  // One queued URL and its requisites.
  void FetchQueued(const std::string& url);
  // An https URL: CONNECT to the proxy, TLS as a browser would, the GET
  // inside. No answer without interception or when the handshake fails; the
  // proxy's own answer when it refused the tunnel.
  Answer FetchThroughTunnel(const std::string& url, bool keepBody);
  // The tunnel's answer header, then the TLS stream's GET answer.
  Answer FetchInside(NetSocket& socket, OriginTls& trust, const std::string& url, bool keepBody);
  // The client side's trust for the proxy's own leaves, loaded at its first
  // use; nullptr while interception is not ready.
  OriginTls* OwnLeafTrust();
  // The socket is shut down by Stop while registered.
  bool Register(int fd);
  void Unregister(int fd);
  bool Stopping();

  ProxyService& service_;
  CacheCare& care_;
  ProxySettings* settings_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  // guarded by mutex_:
  bool stop_ = false;
  std::uint64_t generation_ = 0;     // Wake calls
  std::vector<std::uint64_t> seen_;  // per thread: the generation it last went through
  std::vector<bool> working_;        // per thread: between a Wake and its end of the queue
  std::vector<std::string> busy_;    // queued URLs being fetched
  std::uint64_t triedIn_ = 0;        // the generation tried_ belongs to
  std::vector<std::string> tried_;   // URLs fetched in that generation's passes
  std::vector<int> sockets_;         // connections under way
  std::vector<std::thread> threads_;
  std::mutex trustLock_;
  std::unique_ptr<OriginTls> ownLeafTrust_;  // guarded by trustLock_
};

}  // namespace korvane
