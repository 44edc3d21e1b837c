#include "proxy/RequestProcessor.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>


#include "base/AsciiCase.h"
#include "base/BriefSpin.h"
#include "base/Clock.h"
#include "cache/CacheCare.h"
#include "cache/StoreQueue.h"
#include "config/ProxySettings.h"
#include "net/NetSocket.h"
#include "core/ProxyService.h"
#include "core/ProxyWorker.h"
#include "http/BodyFraming.h"
#include "http/ConnectionFields.h"
#include "http/PercentDecode.h"
#include "log/LogMask.h"
#include "log/LogView.h"
#include "net/Interception.h"
#include "net/TlsStream.h"
#include "proxy/BodyRelay.h"
#include "proxy/BrowserPark.h"
#include "proxy/CacheServer.h"
#include "proxy/FieldFilters.h"
#include "proxy/ForwardTransaction.h"
#include "proxy/InterceptedOrigin.h"
#include "proxy/InterceptedPark.h"
#include "proxy/OriginPool.h"
#include "proxy/ProxyStats.h"
#include "proxy/SelfAddress.h"
#include "proxy/SelfRequestHandler.h"
#include "proxy/TunnelRequest.h"

namespace korvane {

namespace {

// How long a worker waits for the next request on a kept connection before
// it parks the connection in the event thread.
constexpr std::chrono::milliseconds kNextRequestLook{1};
// Of that, how long it looks awake before it sleeps in the wait.
constexpr std::chrono::microseconds kNextRequestAwake{60};
// How long a worker looks awake for the next request inside an intercepted
// connection before it parks it.
constexpr std::chrono::microseconds kNextRequestSpin{100};
// How long a worker waits for the first bytes of a new connection before it
// parks the connection in the event thread until its header is there.
constexpr std::chrono::milliseconds kFirstHeaderLook{1};

// The most of an unread request body a kept connection reads and drops
// after an answer that did not need it; a longer one ends the connection.
constexpr std::int64_t kUnreadBodyLimit = 64 * 1024;

constexpr const char kRequestDumpTitle[] =
    "〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓〓\r\n-- Original request header [%ld Bytes]\r\n";

// Any non-empty directory name lets an entry resolve its URL; nothing is
// looked up there. Used only to learn the URL and extension the deny list
// is matched against when no cache directory is set.
constexpr const char kProbeCacheDir[] = "/nonexistent-cache-dir";

// The deny list judges the decoded URL, while the connection goes to the host
// of the request URL as the browser sent it. The URL to connect to is the
// request URL with its host's escapes decoded ("http://ex%61mple.com/" goes
// to example.com, the host the deny list judged). An escaped '/' or '@' in
// front of the host ("http://good%2F@listed/") makes the two name different
// hosts: such a URL is judged by nobody and is not sent anywhere (nullopt).
// A request URL that does not crack at all fails its conversion anyway.
std::optional<std::string> UrlToConnect(std::string_view requestUrl, std::string_view decodedUrl) {
  UrlComponents raw, decoded;
  if (!CrackUrl(requestUrl, raw)) return std::string(requestUrl);
  const std::string host = PercentDecoded(raw.host);
  if (!CrackUrl(decodedUrl, decoded) || !ascii::EqualsIgnoreCase(host, decoded.host))
    return std::nullopt;
  if (host == raw.host) return std::string(requestUrl);
  raw.host = host;
  std::string url;
  if (!ComposeUrl(raw, url)) return std::nullopt;
  return url;
}

// The URL without a "user[:password]@" in front of its host, so that a user
// part cannot hide a listed prefix; the URL itself when it has none.
std::string WithoutUserPart(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t start = scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out.append(url.substr(start + at + 1));
  return out;
}

// Whether a Host value names the URL's host (letter case ignored); a port
// in the value must be the URL's port.
bool HostNamesUrl(std::string_view value, const UrlComponents& url) {
  UrlComponents named;
  const std::string asUrl = std::string(url.scheme) + "://" + std::string(value) + "/";
  if (value.find_first_of("/?#@") != std::string_view::npos || !CrackUrl(asUrl, named))
    return false;
  if (named.portGiven && named.port != url.port) return false;
  return ascii::EqualsIgnoreCase(UnbracketedHost(named.host), UnbracketedHost(url.host));
}

// "host[:port]" of a cracked URL, as its Host field writes it.
std::string UrlAuthority(const UrlComponents& url) {
  std::string authority(url.host);
  if (url.portGiven) authority += ":" + std::to_string(url.port);
  return authority;
}

// The steps of ServeRequest, in their order. A new step (a tunnel, a request
// addressed to the proxy itself) goes in here at the place where it decides.
using Step = StepResult (RequestProcessor::*)(RequestState&);

// Counts a browser connection as open while it is served.
class OpenConnection {
 public:
  explicit OpenConnection(ProxyStats& stats) : stats_(stats) { stats_.ConnectionOpened(); }
  ~OpenConnection() { stats_.ConnectionClosed(); }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;

 private:
  ProxyStats& stats_;
};

}  // namespace

RequestProcessor::RequestProcessor(ProxyWorker& worker, ProxyService& service, CacheCare& care,
                                   ProxyStats& stats, OriginPool* origins)
    : worker_(worker),
      service_(service),
      settings_(service.settings()),
      care_(care),
      stats_(stats),
      answer_(worker),
      origins_(origins) {}

int RequestProcessor::Serve(ProxyWorker& worker) {
  ProxyService& service = GetProxyService();
  static const std::shared_ptr<OriginPool> origins = OriginPool::Create(&service.eventLoop());
  RequestProcessor processor(worker, service, GetCacheCare(), GetProxyStats(), origins.get());
  return processor.ServeConnection();
}

RequestHandler RequestProcessor::HandlerFor(ProxyService& service) {
  return HandlerFor(service, GetCacheCare(), GetProxyStats());
}

RequestHandler RequestProcessor::HandlerFor(ProxyService& service, CacheCare& care,
                                            ProxyStats& stats) {
  // Shared by every worker's copy of the handler; lives as long as they do.
  std::shared_ptr<OriginPool> origins = OriginPool::Create(&service.eventLoop());
  return [&service, &care, &stats, origins](ProxyWorker& worker) {
    RequestProcessor processor(worker, service, care, stats, origins.get());
    return processor.ServeConnection();
  };
}

int RequestProcessor::ServeConnection() {
  // An intercepted connection back from waiting for its next request.
  if (worker_.carried && ResumeIntercepted()) return 1;
  firstRequest_ = true;
  previewed_ = 0;
  for (;;) {
    const int result = ServeRequest();
    firstRequest_ = false;
    if (!answer_.persists() || !NextRequestHere()) return result;
    worker_.clientSocket.SetPeerMayHalfClose(false);
  }
}

bool RequestProcessor::NextRequestHere() {
  // The park looks at and hands over bare descriptors: a stream with a
  // session of its own is looked after by its own road (NextInsideTls).
  if (!worker_.browser().IsPlain()) return true;
  const SocketHandle handle = worker_.browser().Descriptor();
  // A browser that keeps its connection busy sends its next request within
  // microseconds of reading the answer: waiting for it a moment (asleep, so
  // the browser and the other workers keep the processors) saves the two
  // hand-overs of parking (worker to event thread and back), while an idle
  // connection costs the worker no more than that moment.
  const auto now = std::chrono::steady_clock::now();
  const auto awakeUntil = now + kNextRequestAwake;
  const auto lookUntil = now + kNextRequestLook;
  for (;;) {
    int seen = 0;
    switch (BrowserPark::LookAhead(handle, worker_.ioBuffer.data(), ProxyWorker::kBufferSize,
                                   seen)) {
      case BrowserPark::Ahead::kComplete:
        previewed_ = seen;
        return true;
      case BrowserPark::Ahead::kClosed:
      case BrowserPark::Ahead::kTooLarge:
        return false;  // the worker closes the connection
      case BrowserPark::Ahead::kPartial:
        break;
    }
    // The first moments awake: a browser that reads the answer at once
    // sends within them, and is served without a wake-up.
    if (seen == 0 && brief_spin::Helps() && std::chrono::steady_clock::now() < awakeUntil) {
      for (int i = 0; i < 64; ++i) brief_spin::Pause();
      continue;
    }
    StreamWaitTerms look;
    look.timeoutSeconds = 0;
    look.moreThan = seen;
    look.until = lookUntil;
    const StreamWait waited = worker_.browser().Wait(look);
    if (waited == StreamWait::kDeadlinePassed || waited == StreamWait::kTimedOut ||
        std::chrono::steady_clock::now() >= lookUntil)
      break;
  }
  const BrowserPark::Limits limits{std::chrono::seconds(settings_.GetKeepAliveIdle()),
                                   std::chrono::seconds(settings_.GetTimeout())};
  BrowserPark::Park(service_.eventLoop(), service_.pool(), worker_.browser().Release(), limits);
  return false;
}

int RequestProcessor::ServeRequest() {
  static constexpr Step kSteps[] = {
      &RequestProcessor::CheckProxyActive,    // proxy switched off: nothing is read
      &RequestProcessor::CheckClient,         // client admission
      &RequestProcessor::ReadRequestHeader,   // read, parse and dump the request header
      &RequestProcessor::CheckBodyFraming,    // a body framed in two ways is refused
      &RequestProcessor::AnswerTunnel,        // CONNECT, and https URLs without it
      &RequestProcessor::AnswerSelfRequest,   // the proxy's own pages are never forwarded
      &RequestProcessor::ResolveCacheEntry,   // the URL's cache entry and extension
      &RequestProcessor::CheckDenyList,       // URLs on the deny list are refused
      &RequestProcessor::AnswerFromCache,     // the cache decision and a stored copy
      &RequestProcessor::RefuseOffline,       // offline mode: only the cache answers
      &RequestProcessor::RefuseOnlyIfCached,  // "only-if-cached" without a copy
      &RequestProcessor::ConvertUrl,          // request target, host and port
      &RequestProcessor::RewriteHost,         // Host names the URL's (or the converted) host
      &RequestProcessor::DropHopByHopFields,  // keep-alive: fields of the browser's connection
      &RequestProcessor::ApplyRequestFilters, // the request-field filter list
      &RequestProcessor::Forward,             // to the origin server or upstream proxy
  };
  const OpenConnection open(stats_);
  RequestState state(settings_);
  answer_.BeginRequest(false, false);
  AccessRecord* const outer = answer_.Track(&state.recorder.record);
  StepResult result = StepResult::kAnswered;
  for (const Step step : kSteps) {
    result = (this->*step)(state);
    if (result != StepResult::kContinue) break;
  }
  if (answer_.persists() && !state.bodyForwarded) DropUnreadBody(state);
  FinishRecord(state);
  answer_.Track(outer);
  return result == StepResult::kStop ? 0 : 1;
}

void RequestProcessor::DropUnreadBody(RequestState& state) {
  const BodyFraming::Judgement body = BodyFraming::JudgeRequest(state.request);
  const bool chunked = body.kind == BodyFraming::Kind::kChunked;
  const std::int64_t length = body.kind == BodyFraming::Kind::kLength ? body.length : 0;
  if (!chunked && length == 0) return;
  BodyRelay relay(worker_);
  if (!relay.DiscardRequestBody(length, chunked, kUnreadBodyLimit)) answer_.EndConnection();
}

void RequestProcessor::FinishRecord(RequestState& state) {
  if (!state.taken) return;
  AccessRecord& record = state.recorder.record;
  if (record.status == 0 && answer_.pageStatus() != 0) {
    record.status = answer_.pageStatus();
    record.bytes = answer_.pageBytes();
    record.contentType = BrowserAnswer::kPageContentType;
  }
  state.recorder.Finish(state.countInStats ? &stats_ : nullptr, &service_.accessLog());
}

bool RequestProcessor::AdmitClient() {
  worker_.clientAddress.clear();
  // The peer of a connection does not change between its requests.
  if (peerAddress_.empty() && !worker_.clientSocket.GetPeerAddress(peerAddress_, peerPort_)) {
    peerAddress_.clear();
    service_.LogEvent("ProxyEvent,Request from unknown addr,,0");
    answer_.Fail(FailureKind::kClientUnknown);
    return false;
  }
  const unsigned port = peerPort_;
  worker_.clientAddress = peerAddress_;
  if (settings_.IsClientAllowed(worker_.clientAddress)) return true;

  service_.LogEvent("ProxyEvent,Request from unregisterd addr," + worker_.clientAddress + "," +
                    std::to_string(port));
  const std::string shown = worker_.clientAddress + ":" + std::to_string(port);
  answer_.Fail(FailureKind::kClientNotAllowed, {{}, shown, {}});
  return false;
}

StepResult RequestProcessor::CheckProxyActive(RequestState& state) {
  state.taken = settings_.GetProxyActive() != 0;
  return state.taken ? StepResult::kContinue : StepResult::kStop;
}

StepResult RequestProcessor::CheckClient(RequestState& state) {
  const bool admitted = AdmitClient();
  AccessRecord& record = state.recorder.record;
  record.clientIp = worker_.clientAddress;
  if (!admitted) return StepResult::kStop;
  worker_.serverHost.clear();
  worker_.serverPort = 0;
  return StepResult::kContinue;
}

BrowserPark::Ahead RequestProcessor::LookAwake(SocketHandle handle, int& seen) {
  // The request usually follows the accept by microseconds: looked for
  // awake, it is served without a sleep and a wake-up.
  const auto until = std::chrono::steady_clock::now() + kNextRequestAwake;
  BrowserPark::Ahead ahead = BrowserPark::Ahead::kPartial;
  seen = 0;
  while (brief_spin::Helps() && std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 64; ++i) brief_spin::Pause();
    ahead = BrowserPark::LookAhead(handle, worker_.ioBuffer.data(), ProxyWorker::kBufferSize, seen);
    if (ahead != BrowserPark::Ahead::kPartial || seen > 0) break;
  }
  return ahead;
}

RequestProcessor::FirstHeader RequestProcessor::AwaitFirstHeader() {
  const SocketHandle handle = worker_.clientSocket.handle();
  int seen = 0;
  BrowserPark::Ahead ahead =
      BrowserPark::LookAhead(handle, worker_.ioBuffer.data(), ProxyWorker::kBufferSize, seen);
  if (ahead == BrowserPark::Ahead::kPartial && seen == 0 && !worker_.handedBack)
    ahead = LookAwake(handle, seen);
  if (ahead == BrowserPark::Ahead::kPartial && seen == 0 && !worker_.handedBack) {
    // A browser's request follows its connection within microseconds;
    // parking costs two hand-overs more than this look.
    StreamWaitTerms look;
    look.timeoutSeconds = 0;
    look.until = std::chrono::steady_clock::now() + kFirstHeaderLook;
    if (worker_.clientSocket.Wait(look) != StreamWait::kDeadlinePassed) {
      ahead = BrowserPark::LookAhead(handle, worker_.ioBuffer.data(), ProxyWorker::kBufferSize,
                                     seen);
    }
  }
  if (ahead == BrowserPark::Ahead::kComplete) previewed_ = seen;
  // Closed or too large: the read tells, as it always has.
  if (ahead != BrowserPark::Ahead::kPartial) return FirstHeader::kHere;
  // Back from the event thread after its whole Timeout: a connection that
  // sent nothing is no request (a preconnect never used), a part is late.
  if (worker_.handedBack) return seen == 0 ? FirstHeader::kNothing : FirstHeader::kLate;
  EventLoop& loop = service_.eventLoop();
  if (!loop.IsRunning()) return FirstHeader::kHere;
  const int timeout = settings_.GetTimeout();
  const BrowserPark::Limits limits{std::chrono::seconds(timeout), std::chrono::seconds(timeout),
                                   Clock::Now() + timeout};
  BrowserPark::Park(loop, service_.pool(), worker_.clientSocket.Release(), limits);
  return FirstHeader::kParked;
}

StepResult RequestProcessor::ReadRequestHeader(RequestState& state) {
  if (firstRequest_) {
    switch (AwaitFirstHeader()) {
      case FirstHeader::kParked:   // nothing to record: it comes back with its header
      case FirstHeader::kNothing:  // no answer, no record and no count
        state.taken = false;
        return StepResult::kStop;
      case FirstHeader::kLate:
        answer_.Fail(FailureKind::kHeaderUnreadable);
        return StepResult::kAnswered;
      case FirstHeader::kHere:
        break;
    }
  }
  char* const buffer = worker_.ioBuffer.data();
  // The whole header must come within Timeout of its first byte: a browser
  // dripping one byte at a time cannot hold the worker.
  HeaderWait wait{0, settings_.GetTimeout(), nullptr};
  wait.previewed = previewed_;
  previewed_ = 0;
  const HeaderOutcome read = state.request.ReadHeaderWithin(worker_.browser(), buffer,
                                                            ProxyWorker::kBufferSize, wait);
  if (read != HeaderOutcome::kComplete && !state.request.readAnyByte()) {
    // Not a byte before the close or the Timeout (a browser's unused
    // preconnect): no request, so no answer, no record and no count.
    state.taken = false;
    return StepResult::kStop;
  }
  if (read != HeaderOutcome::kComplete) {
    answer_.Fail(read == HeaderOutcome::kInvalidCharacter ? FailureKind::kInvalidCharacter
                                                          : FailureKind::kHeaderUnreadable);
    return StepResult::kAnswered;
  }
  // A line the server could split otherwise than we do is not passed on;
  // the URL is written once, as every later step (the deny list, the cache
  // name, the connection) reads it.
  if (!state.request.HasValidRequestLine() || !state.request.NormaliseTarget() ||
      (intercepted_ != nullptr && !state.request.AbsoluteTargetUnder(interceptedOrigin_))) {
    answer_.Fail(FailureKind::kInvalidRequestLine);
    return StepResult::kAnswered;
  }
  // The request is complete: a browser that now shuts down its sending side
  // still waits for the answer.
  worker_.clientSocket.SetPeerMayHalfClose(true);
  DumpHeader(kRequestDumpTitle, buffer, state.request.headerLength());
  answer_.BeginRequest(settings_.GetKeepAlive() != 0,
                       ConnectionFields::WantsPersistence(state.request, state.request.version(),
                                                          true));
  state.recorder.record.method = std::string(state.request.method());
  state.recorder.record.url = std::string(state.request.url());
  return StepResult::kContinue;
}

// A request addressed to the proxy itself (its status page, cache index and
// metrics) is answered here. It is written to the access log but not
// counted, so that scraping the metrics does not count itself.
StepResult RequestProcessor::AnswerSelfRequest(RequestState& state) {
  std::string_view host;
  state.request.FindFieldValue("host", host);
  const std::uint16_t port = service_.pool().ListeningPort();
  if (!IsAddressedToThisProxy(state.request.url(), host, port)) return StepResult::kContinue;
  SelfRequestHandler handler(settings_, stats_, care_, ProcessStartTime(), RunToken());
  handler.SetListeningPort(port);
  int status = 0;
  long long bytes = 0;
  handler.Serve(worker_, state.request, status, bytes);
  AccessRecord& record = state.recorder.record;
  record.result = AccessResult::kMiss;
  record.status = status;
  record.bytes = bytes;
  // A refusal is the proxy's error page.
  if (status == 403 || status == 404) record.contentType = BrowserAnswer::kPageContentType;
  record.url = SelfUrl(state.request.url(), host);  // an origin-form "/" says nothing in the log
  state.countInStats = false;
  return StepResult::kAnswered;
}

StepResult RequestProcessor::CheckBodyFraming(RequestState& state) {
  // A request whose body length the server might read otherwise than we do
  // could carry a second, hidden request past the deny list.
  if (BodyFraming::JudgeRequest(state.request).kind != BodyFraming::Kind::kAmbiguous)
    return StepResult::kContinue;
  answer_.Fail(FailureKind::kAmbiguousBody);
  return StepResult::kAnswered;
}

StepResult RequestProcessor::AnswerTunnel(RequestState& state) {
  if (!TunnelRequest::Applies(state.request)) return StepResult::kContinue;
  if (intercepted_ != nullptr) {
    // Inside an intercepted connection every URL is https; a tunnel
    // within it is not opened.
    if (!ascii::EqualsIgnoreCase(state.request.method(), "CONNECT")) return StepResult::kContinue;
    answer_.Fail(FailureKind::kConnectInsideInterception);
    return StepResult::kAnswered;
  }
  TunnelRequest tunnel(worker_, service_, stats_, answer_, state.recorder);
  tunnel.Serve(state.request);
  if (tunnel.intercepting()) ServeIntercepted(tunnel.target());
  return StepResult::kAnswered;
}

void RequestProcessor::ServeIntercepted(const TunnelTarget& target) {
  // Whatever happens inside, the browser's connection ends with it here:
  // one that waits for a next request goes on later on some worker.
  answer_.EndConnection();
  Interception& interception = service_.interception();
  TlsStream browser(worker_.clientSocket);
  const TlsHandshake shake =
      browser.Accept(interception.browserSide(), [&interception, &target](std::string_view sni) {
        return interception.LeafFor(LeafName(sni, target.host), Clock::Now());
      });
  const std::string shownHost = LogMask::EscapeControls(target.host);
  if (shake == TlsHandshake::kCertificate && interception.FirstRefusalOf(target.host)) {
    ShowLine("-- Browser did not accept the certificate for [%s] (is the Korvane authority "
             "installed? see the status page)\r\n",
             shownHost.c_str());
  }
  if (shake != TlsHandshake::kDone) return;
  ContinueIntercepted(browser, target);
}

bool RequestProcessor::ResumeIntercepted() {
  std::unique_ptr<CarriedState> carried = std::move(worker_.carried);
  auto* parked = dynamic_cast<InterceptedPark*>(carried.get());
  if (parked == nullptr) return false;
  // The connection's session goes on over the descriptor this worker holds
  // now; its requests are served as before it waited.
  TlsStream browser(worker_.clientSocket, std::move(parked->session), std::string());
  ContinueIntercepted(browser, parked->target, std::move(parked->upstream));
  return true;
}

void RequestProcessor::ContinueIntercepted(TlsStream& browser, const TunnelTarget& target,
                                           TlsSessionPool::Kept upstream) {
  bool waiting = false;
  {
    InterceptedOrigin origin(worker_, settings_, service_.interception(), target.host,
                             target.port);
    origin.Adopt(std::move(upstream));
    interceptedOrigin_ = "https://" + BracketedHost(target.host);
    if (target.port != 443) interceptedOrigin_ += ":" + std::to_string(target.port);
    intercepted_ = &origin;
    // The connection's first request was the CONNECT: what comes inside is
    // read from the session, never looked for on the bare descriptor.
    firstRequest_ = false;
    worker_.SetBrowserStream(&browser);
    waiting = ServeInsideTls(browser);
    worker_.SetBrowserStream(nullptr);
    intercepted_ = nullptr;
    interceptedOrigin_.clear();
    // The origin's session kept for a next request goes to the shared pool
    // here, where the next request (on whichever worker) finds it; one
    // through the upstream proxy waits with the browser connection.
    if (waiting) upstream = origin.GiveUpKeptThroughProxy();
  }
  answer_.EndConnection();
  if (!waiting) {
    browser.ShutdownSend();
    return;
  }
  const BrowserPark::Limits limits{std::chrono::seconds(settings_.GetKeepAliveIdle()),
                                   std::chrono::seconds(settings_.GetTimeout())};
  const bool begun = browser.BytesAhead() > 0;
  auto carried = std::make_unique<InterceptedPark>(browser.TakeSession(), target);
  carried->upstream = std::move(upstream);
  InterceptedPark::Park(service_.eventLoop(), service_.pool(), worker_.clientSocket.Release(),
                        std::move(carried), limits, begun);
}

bool RequestProcessor::ServeInsideTls(TlsStream& browser) {
  for (;;) {
    if (ServeRequest() == 0 || !answer_.persists()) return false;
    worker_.clientSocket.SetPeerMayHalfClose(false);
    switch (NextInsideTls(browser)) {
      case InsideNext::kHere:
        continue;
      case InsideNext::kWaiting:
        return true;
      case InsideNext::kGone:
        return false;
    }
  }
}

RequestProcessor::InsideNext RequestProcessor::NextInsideTls(TlsStream& browser) {
  // Bytes the session holds already are never seen by a wait on the
  // descriptor (pipelined requests): they are served at once.
  if (browser.BytesAhead() > 0 || browser.HasBuffered()) return InsideNext::kHere;
  // As for a plain connection: a busy browser's next request comes within
  // microseconds, so it is looked for a moment before the connection parks;
  // part of a header parks too (the event thread waits for the rest).
  const auto lookUntil = std::chrono::steady_clock::now() + kNextRequestSpin;
  for (;;) {
    int seen = 0;
    switch (browser.PeekNow(worker_.ioBuffer.data(), ProxyWorker::kBufferSize, seen)) {
      case SessionLook::kClosed:
        return InsideNext::kGone;
      case SessionLook::kMoreRaw:
      case SessionLook::kUndecided:
        return InsideNext::kHere;
      case SessionLook::kBytes:
        if (HttpRequest::FindRequestHeaderEnd(worker_.ioBuffer.data(), seen) > 0 ||
            seen >= ProxyWorker::kBufferSize)
          return InsideNext::kHere;  // a header too large: the read tells
        break;
      case SessionLook::kPartRecord:
      case SessionLook::kNothing:
        break;
    }
    if (!brief_spin::Helps() || std::chrono::steady_clock::now() >= lookUntil) break;
    for (int i = 0; i < 64; ++i) brief_spin::Pause();
  }
  if (service_.eventLoop().IsRunning()) return InsideNext::kWaiting;
  // Without the event thread the connection waits on this worker.
  StreamWaitTerms idle;
  idle.timeoutSeconds = std::max(1, settings_.GetKeepAliveIdle());
  return browser.Wait(idle) == StreamWait::kReady ? InsideNext::kHere : InsideNext::kGone;
}

StepResult RequestProcessor::ResolveCacheEntry(RequestState& state) {
  state.requestUrl = std::string(state.request.url());
  state.cacheDir = settings_.GetCacheDir();
  state.entry.ResolveUrl(state.cacheDir, state.requestUrl, state.request.contentBase());
  state.entry.ResourceExtension(state.extension);
  state.deniedUrl = state.entry.url;
  return StepResult::kContinue;
}

StepResult RequestProcessor::CheckDenyList(RequestState& state) {
  // The deny list always sees the combined, decoded URL: an empty CacheDir
  // must not switch it off.
  std::string deniedExtension = state.extension;
  if (state.cacheDir.empty()) {
    CacheEntry probe(settings_);
    probe.ResolveUrl(kProbeCacheDir, state.requestUrl, state.request.contentBase());
    probe.ResourceExtension(deniedExtension);
    state.deniedUrl = probe.url;
  }
  const std::string& url = state.deniedUrl;
  if (!settings_.IsUrlDenied(url, deniedExtension) &&
      !settings_.IsUrlDenied(WithoutUserPart(url), deniedExtension))
    return StepResult::kContinue;
  answer_.Fail(FailureKind::kDeniedUrl, {url, url, {}});
  return StepResult::kAnswered;
}

StepResult RequestProcessor::AnswerFromCache(RequestState& state) {
  CacheServer cache(worker_, service_, answer_);
  state.entry.indexedCopy = care_.KnowsCopy(state.entry);
  if (!cache.DecideFromCache(state.request, state.entry, state.file, state.extension,
                             &state.validation))
    return StepResult::kContinue;
  const ServedCopy& served = cache.served();
  served.Describe(state.recorder.record,
                  settings_.GetOfflineMode() ? AccessResult::kOfflineHit : AccessResult::kHit);
  // Recency is kept for the main cache directory only.
  if (served.complete && served.directory == 0) care_.NoteCopyUsed(state.entry);
  return StepResult::kAnswered;
}

StepResult RequestProcessor::RefuseOffline(RequestState& state) {
  if (!settings_.GetOfflineMode()) return StepResult::kContinue;
  answer_.Fail(QueueForLater(state) ? FailureKind::kOfflineQueued : FailureKind::kOffline,
               {state.requestUrl, {}, {}});
  return StepResult::kAnswered;
}

bool RequestProcessor::QueueForLater(RequestState& state) {
  FetchQueue& queue = care_.fetchQueue();
  // Only a page the browser means to show is worth reading later: its
  // images, icons and background requests get the plain offline page.
  if (settings_.GetFetchQueue() == 0 || !queue.IsOpen() || state.request.method() != "GET" ||
      !state.request.IsPageLoad()) {
    return false;
  }
  const FetchQueue::AddResult added = queue.Add(state.requestUrl);
  if (added == FetchQueue::AddResult::kAdded) {
    ShowLine("-- Queued for fetching when online [%s]\r\n",
             LogMask::EscapeControls(state.requestUrl).c_str());
  }
  return added != FetchQueue::AddResult::kRefused;
}

StepResult RequestProcessor::RefuseOnlyIfCached(RequestState& state) {
  if (!state.request.IsOnlyIfCached()) return StepResult::kContinue;
  answer_.Fail(FailureKind::kOnlyIfCached);
  return StepResult::kAnswered;
}

StepResult RequestProcessor::ConvertUrl(RequestState& state) {
  UrlConversionOptions& options = state.options;
  options.convertHost = settings_.GetConvertHost() != 0;
  options.convertUrl = settings_.GetConvertURL() != 0;
  // Inside an intercepted connection even an upstream proxy only carries
  // the TLS session: the server itself reads the request.
  options.useProxy = settings_.GetUseProxy() != 0 && intercepted_ == nullptr;
  // A URL whose combined, decoded form could not be made (a %00 in it), or
  // names another host than the one we would connect to, was never really
  // matched against the deny list: it is not sent anywhere.
  const std::optional<std::string> url =
      state.deniedUrl.empty() ? std::nullopt : UrlToConnect(state.requestUrl, state.deniedUrl);
  if (url && ConvertRequestUrl(*url, options, &NetSocket::ResolveToText, state.target,
                               worker_.serverHost, worker_.serverPort))
    return StepResult::kContinue;
  answer_.Fail(FailureKind::kUrlUnconvertible);
  return StepResult::kAnswered;
}

StepResult RequestProcessor::RewriteHost(RequestState& state) {
  std::string_view value;
  const int host = state.request.FindFieldValue("host", value);
  if (host < 0) return StepResult::kContinue;
  // A Host naming another host than the URL would have the server answer
  // for that host, and the answer be stored as the URL's copy.
  std::string sent(value);
  UrlComponents url;
  if (state.options.convertHost) {
    sent = BracketedHost(worker_.serverHost);
  } else if (CrackUrl(state.requestUrl, url) && !HostNamesUrl(value, url)) {
    sent = UrlAuthority(url);
  }
  std::string_view another;
  if (state.request.NextField("host", host, another) < 0) {
    if (sent != value) state.request.SetFieldValue(host, sent);
    return StepResult::kContinue;
  }
  // A second Host line would leave the server to choose: only this one goes on.
  state.request.RemoveField("host");
  state.request.AddField("Host: " + sent);
  return StepResult::kContinue;
}

StepResult RequestProcessor::DropHopByHopFields(RequestState& state) {
  if (!answer_.keepAlive()) return StepResult::kContinue;
  // An upgrade (a WebSocket) keeps asking the server for it.
  const std::string upgrade = ConnectionFields::UpgradeAsked(state.request);
  ConnectionFields::RemoveHopByHopFields(state.request);
  if (!upgrade.empty()) {
    state.request.AddField("Upgrade: " + upgrade);
    state.request.AddField("Connection: Upgrade");
    return StepResult::kContinue;
  }
  // An HTTP/1.0 server closes after its answer unless asked not to.
  if (!ConnectionFields::WantsPersistence(state.request, state.request.version(), false))
    state.request.AddField("Connection: keep-alive");
  return StepResult::kContinue;
}

StepResult RequestProcessor::ApplyRequestFilters(RequestState& state) {
  FieldFilters::Apply(state.request, FieldFilters::RequestFilters(settings_), true);
  return StepResult::kContinue;
}

StepResult RequestProcessor::Forward(RequestState& state) {
  state.bodyForwarded = true;
  ForwardTransaction transaction(worker_, service_, answer_, state.request, state.response,
                                 state.entry, state.file, state.target, state.validation,
                                 state.recorder.record);
  if (intercepted_ != nullptr) {
    transaction.UseInterceptedOrigin(intercepted_);
  } else if (answer_.keepAlive()) {
    transaction.UseOriginPool(origins_);
  }
  transaction.StoreBehind(&GetStoreQueue(), &care_);
  transaction.OthersServed(stats_.ConnectionsOpen() > 1);
  // An upgraded connection's line is written when it ends, with what the
  // relay moved to the browser.
  transaction.HandOverRecordOnUpgrade([this, &state]() -> TunnelRelay::EndCallback {
    std::shared_ptr<RequestRecorder> open = state.recorder.HandOver();
    ProxyStats* const stats = state.countInStats ? &stats_ : nullptr;
    AccessLog* const log = &service_.accessLog();
    return [open, stats, log](const TunnelTotals& totals) {
      open->record.bytes += totals.received;
      open->Finish(stats, log);
    };
  });
  const bool delivered = transaction.ForwardToServer();
  if (transaction.stored()) care_.NoteCopyStored(state.entry);
  return delivered ? StepResult::kAnswered : StepResult::kStop;
}

}  // namespace korvane
