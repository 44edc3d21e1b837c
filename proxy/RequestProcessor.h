#pragma once
// What a worker does with one browser connection: an ordered list of steps
// (admission, reading the request, its body framing, the proxy's own pages,
// the deny list, the cache decision, the offline and only-if-cached
// refusals, URL conversion, the Host rewrite and forwarding), each of which
// lets the request go on, answers it, or stops. Every request the proxy
// takes while switched on leaves one record (RequestRecorder), finished once
// when ServeRequest ends: counted in ProxyStats and written to the access
// log. The step that answers fills in its decision (AccessResult), status,
// bytes, peer and content type; an error page is recorded from BrowserAnswer
// when nothing else was sent. An open tunnel's record is finished when the
// tunnel closes (TunnelRequest).
//
// A RequestProcessor is made on the worker's own thread for one connection and
// uses only that worker's members (`clientSocket`, `serverSocket`, `ioBuffer`,
// `serverHost`, `serverPort`, `clientAddress`) plus the shared settings, log
// file and log view. Nothing in it is shared with another thread; a stop from
// the GUI thread aborts the worker's sockets and every step then unwinds along
// its failure branch.

#include <memory>
#include <string>

#include "core/RequestHandler.h"
#include "net/TlsSessionPool.h"
#include "proxy/BrowserAnswer.h"
#include "proxy/BrowserPark.h"
#include "proxy/RequestState.h"

namespace korvane {

class CacheCare;
class ProxyWorker;
class ProxyService;
class ProxySettings;
class OriginPool;
class ProxyStats;
class InterceptedOrigin;
class TlsStream;
struct TunnelTarget;

// What a step of ServeRequest leaves the request to.
enum class StepResult {
  kContinue,  // the next step takes the request
  kAnswered,  // the request was answered (or refused with a page); ServeRequest gives 1
  kStop,      // stopped before a request was read, or the answer's header was not
              // delivered; ServeRequest gives 0
};

class RequestProcessor {
 public:
  // Uses `service` for its settings, log file and access log lines, `care`
  // for the recency of stored copies, `stats` for the counters (all borrowed
  // for the lifetime of the object), and `origins` (may be null) for kept
  // server connections when KeepAlive is on.
  RequestProcessor(ProxyWorker& worker, ProxyService& service, CacheCare& care,
                   ProxyStats& stats, OriginPool* origins = nullptr);
  RequestProcessor(const RequestProcessor&) = delete;
  RequestProcessor& operator=(const RequestProcessor&) = delete;

  // The handler the pool runs per connection: one RequestProcessor over
  // GetProxyService(), GetCacheCare() and GetProxyStats(), then
  // ServeConnection.
  static int Serve(ProxyWorker& worker);
  // The same over another service (tests run their own), with a pool of
  // kept server connections of its own and the process-wide care and
  // counters.
  static RequestHandler HandlerFor(ProxyService& service);
  // The same with a care and counters of their own (tests run their own).
  static RequestHandler HandlerFor(ProxyService& service, CacheCare& care, ProxyStats& stats);

  // One browser connection: ServeRequest, and with keep-alive the next
  // request as long as the answers leave the connection open. A next
  // request that is already there whole is served at once (pipelined
  // requests are answered in their order); otherwise the connection is
  // parked in the event loop (BrowserPark) and the worker is free. The
  // result of the last ServeRequest.
  int ServeConnection();

  // The whole pipeline for one connection: runs the steps in their order
  // until one answers or stops. 0 when it stopped before reading a request
  // or when delivering the response header failed, else 1.
  int ServeRequest();

  // Reads the peer address into `clientAddress` and matches it. true: go on;
  // false: refused, the error page and the log lines are done.
  bool AdmitClient();

 private:
  // The steps, in the order ServeRequest runs them (kSteps in the .cpp).
  StepResult CheckProxyActive(RequestState& state);
  StepResult CheckClient(RequestState& state);
  StepResult ReadRequestHeader(RequestState& state);
  StepResult CheckBodyFraming(RequestState& state);
  StepResult AnswerTunnel(RequestState& state);
  StepResult AnswerSelfRequest(RequestState& state);
  StepResult ResolveCacheEntry(RequestState& state);
  StepResult CheckDenyList(RequestState& state);
  StepResult AnswerFromCache(RequestState& state);
  StepResult RefuseOffline(RequestState& state);
  // With FetchQueue on, a GET refused offline waits in the fetch queue; true
  // when it is there (added now or before).
  bool QueueForLater(RequestState& state);
  StepResult RefuseOnlyIfCached(RequestState& state);
  StepResult ConvertUrl(RequestState& state);
  StepResult RewriteHost(RequestState& state);
  StepResult DropHopByHopFields(RequestState& state);
  StepResult ApplyRequestFilters(RequestState& state);
  StepResult Forward(RequestState& state);

  // A new connection's first request header: here whole (or the read will
  // tell why not), parked in the event thread until it is (the worker is
  // free), or back from there after Timeout with part of one (kLate) or
  // without a byte (kNothing).
  enum class FirstHeader { kHere, kParked, kLate, kNothing };
  FirstHeader AwaitFirstHeader();
  // Looks at a new connection awake for a moment until its first bytes
  // come (or it closes); kPartial with `seen` 0 when none came.
  BrowserPark::Ahead LookAwake(SocketHandle handle, int& seen);
  // After an answer that leaves the connection open: true when the next
  // request is already here whole; otherwise the connection has been
  // parked or closed (false).
  bool NextRequestHere();
  // An intercepted tunnel: the TLS handshake with the browser as the
  // tunnel's host (a leaf minted by the local authority), then every
  // request inside served by the same steps with https URLs
  // (ContinueIntercepted).
  void ServeIntercepted(const TunnelTarget& target);
  // The same for an intercepted connection handed back after waiting for
  // its next request (worker_.carried); false when the connection carries
  // nothing of the kind.
  bool ResumeIntercepted();
  // Serves the requests inside `browser` until the connection ends, or
  // until it waits for a next request: then it is parked in the event
  // thread with its session (InterceptedPark) and the worker is free.
  // `upstream`: a server connection through the upstream proxy that waited
  // with the browser connection (InterceptedPark::upstream), or none.
  void ContinueIntercepted(TlsStream& browser, const TunnelTarget& target,
                           TlsSessionPool::Kept upstream = {});
  // true when the connection waits for a next request.
  bool ServeInsideTls(TlsStream& browser);
  // After an answer inside a session that keeps the connection open.
  enum class InsideNext {
    kHere,     // the next request's bytes are here (or the session has some)
    kWaiting,  // nothing yet: the connection may be parked
    kGone,     // the browser left or the connection failed
  };
  InsideNext NextInsideTls(TlsStream& browser);
  // After an answer that keeps the connection open without the request
  // having gone to the server: its body is read and dropped (up to a
  // bound, else the connection ends), so it never becomes the next request.
  void DropUnreadBody(RequestState& state);
  // The one place a request's record is finished: the error page's status
  // and bytes when nothing else was sent, then counted and written.
  void FinishRecord(RequestState& state);

  ProxyWorker& worker_;
  ProxyService& service_;
  ProxySettings& settings_;
  CacheCare& care_;
  ProxyStats& stats_;
  BrowserAnswer answer_;
  OriginPool* origins_;
  // Inside an intercepted connection: its origin side, and the
  // "https://host[:port]" every request's path is put under.
  InterceptedOrigin* intercepted_ = nullptr;
  std::string interceptedOrigin_;
  bool firstRequest_ = false;  // the first request of the connection is being served
  // Bytes at the start of the worker's buffer that the last look at the
  // browser's plain socket found there (a whole request header, still on
  // the connection); 0 when the next read must look for itself.
  int previewed_ = 0;
  // The browser's address and port, asked of the system once a connection.
  std::string peerAddress_;
  unsigned peerPort_ = 0;
};

}  // namespace korvane
