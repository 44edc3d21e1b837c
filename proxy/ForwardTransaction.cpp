#include "proxy/ForwardTransaction.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "cache/CacheEntry.h"
#include "cache/CacheFile.h"
#include "cache/CacheStore.h"
#include "cache/CacheCare.h"
#include "cache/PublishWait.h"
#include "cache/StoreQueue.h"
#include "config/ProxySettings.h"
#include "core/ProxyService.h"
#include "core/ProxyWorker.h"
#include "http/BodyFraming.h"
#include "http/ConnectionFields.h"
#include "http/HttpRequest.h"
#include "http/HeaderText.h"
#include "http/HttpResponse.h"
#include "http/Revalidation.h"
#include "http/VaryRecord.h"
#include "log/AccessLog.h"
#include "log/LogMask.h"
#include "log/LogView.h"
#include "net/NetSocket.h"
#include "net/SendWhole.h"
#include "proxy/FieldFilters.h"
#include "net/SocketTransfer.h"
#include "proxy/BrowserAnswer.h"
#include "proxy/InterceptedOrigin.h"
#include "proxy/RangePartReader.h"
#include "proxy/StoredValidation.h"
#include "proxy/UpgradeRelay.h"

namespace korvane {

namespace {

constexpr const char kResumeSuffix[] = ", In an attempt to 'RESUME' download";
constexpr const char kResponseDumpTitle[] = "-- Original response header. [%ld Bytes]\r\n";

// Whether the answer to `request` carries a body at all: never for HEAD,
// for 204 and 304, whatever Content-Length says.
bool HasNoBody(const HttpRequest& request, const HttpResponse& response) {
  const std::string_view code = response.statusCode();
  return request.method() == "HEAD" || code == "204" || code == "304";
}

// Sets `name: value` on a message: the first such field's value is
// replaced, or the line is appended.
void SetField(HttpMessage& message, std::string_view name, const std::string& value) {
  const int index = message.FindField(name);
  if (index >= 0) {
    message.SetFieldValue(index, value);
  } else {
    message.AddField(std::string(name) + ": " + value);
  }
}

// The outcome lines of a relayed answer: the log file's transfer line and
// the view's; `storedPath` names the copy published, empty when none was.
void WriteForwardOutcome(ProxyService& service, std::string_view method, std::string_view url,
                         std::string_view status, const std::string& storedPath) {
  const bool stored = !storedPath.empty();
  service.LogTransfer(method, url, status, stored ? TransferSource::kStored : TransferSource::kNetwork);
  if (stored) {
    ShowLine("-- Forward response OK, and Store to [%s]\r\n",
             LogMask::EscapeControls(storedPath).c_str());
  } else {
    ShowLine("-- Forward response OK\r\n");
  }
}

// The names of `from`'s copy in the main cache directory, for a store made
// elsewhere.
void CopyMainNames(const CacheEntry& from, CacheEntry& to) {
  to.url = from.url;
  to.isDefaultFile = from.isDefaultFile;
  to.hasQueryName = from.hasQueryName;
  to.relDataPath = from.relDataPath;
  to.relHeaderPath = from.relHeaderPath;
  to.cacheDir = from.cacheDir;
  to.components = from.components;
}

// At most this many forwards at once (this one included) count as a light
// load: only a forward alone looks awake and stores behind its answer.
constexpr int kLightLoadForwards = 1;

// Counts the forwards under way in this process while it lives.
class RunningForward {
 public:
  RunningForward() : count_(running.fetch_add(1, std::memory_order_relaxed) + 1) {}
  ~RunningForward() { running.fetch_sub(1, std::memory_order_relaxed); }
  RunningForward(const RunningForward&) = delete;
  RunningForward& operator=(const RunningForward&) = delete;
  // The forwards under way when this one began, itself included.
  [[nodiscard]] int count() const { return count_; }

 private:
  static inline std::atomic<int> running{0};
  const int count_;
};

bool Answered(StoredCopyResult result) {
  return result == StoredCopyResult::kSent || result == StoredCopyResult::kNotModifiedSent;
}

}  // namespace

ForwardTransaction::ForwardTransaction(ProxyWorker& worker, ProxyService& service,
                                       BrowserAnswer& answer, HttpRequest& request,
                                       HttpResponse& response, CacheEntry& entry, CacheFile& file,
                                       const std::string& target, StoredValidation& validation,
                                       AccessRecord& record)
    : worker_(worker),
      service_(service),
      settings_(service.settings()),
      answer_(answer),
      request_(request),
      response_(response),
      entry_(entry),
      file_(file),
      validation_(validation),
      record_(record),
      exchange_(worker, service.settings(), answer, request, response, target, validation, record),
      relay_(worker) {}

bool ForwardTransaction::ForwardToServer() {
  const RunningForward forward;
  // With no other forward under way the processors are idle: the answer is
  // looked for awake and the copy is made on the store thread, which saves
  // this request a wake-up and the next one the wait for the files. Under a
  // load that keeps the workers busy both only cost processor time (the
  // spinning, the thread's hand-over) that the other requests need.
  lightLoad_ = forward.count() <= kLightLoadForwards && !othersServed_;
  exchange_.LookAwake(lightLoad_);
  DoLoop();
  return Finalize();
}

// The main roads through the states (an exchange is one OriginExchange::Run:
// connect, send the header, await 100-continue, send the body, read the
// answer's header):
//
// 1. A plain miss: kExchange -> kDeliverHeader -> kRelayBody -> kDone.
//    Finalize shows "Forward response OK" and writes the log file line.
// 2. A stored miss: as 1; kDeliverHeader plans a store when the request and
//    the answer may be stored, kRelayBody starts it with the first body
//    bytes, and Finalize publishes the copy ("... and Store to [path]").
// 3. A browser expecting "100 Continue": inside the exchange an interim
//    answer goes on to the browser before the body; a final answer given
//    before the body ends the exchange without it. Then as 1.
// 4. A resume after a break: kRelayBody ends with the server gone ->
//    kPrepareResume -> NextAttempt(kResume) sets Range and If-Range ->
//    kExchange -> kJudgeResume -> kRelayBody, as often as Retry allows; the
//    browser sees one body.
// 5. A refused resume: kJudgeResume gives up (its reason is shown), or
//    kPrepareResume finds resuming off, ranges impossible, the browser gone
//    or the attempts used up -> kDone; Finalize drops the partial copy and
//    shows "Forward response Failed".
// 6. A relay failure: the browser side or the cache write fails in
//    kRelayBody -> kDone, failed as in 5. An exchange that brings no answer
//    (no connection, header or body not sent, a defective or late answer)
//    sends its error page while nothing of an answer reached the browser
//    -> kDone, failed.
// 7. An answer header the browser does not take: kDeliverHeader (or an
//    interim answer inside the exchange) -> kDone with nothing more
//    written; ForwardToServer gives false.
// 8. A kept connection that failed before any answer byte: the exchange
//    says so -> NextAttempt(kSentAgain) -> kExchange on a new connection,
//    once, for GET and HEAD without a body.
// 9. A 304 to the stored copy's validators: kExchange -> kServeValidated
//    -> kDone; the copy is refreshed and sent, and Finalize shows "Stored
//    copy is still valid (304), send cache".
void ForwardTransaction::DoLoop() {
  next_ = ForwardState::kExchange;
  while (next_ != ForwardState::kDone) {
    switch (next_) {
      case ForwardState::kExchange: next_ = DoExchange(); break;
      case ForwardState::kDeliverHeader: next_ = DoDeliverHeader(); break;
      case ForwardState::kServeValidated: next_ = DoServeValidated(); break;
      case ForwardState::kJudgeResume: next_ = DoJudgeResume(); break;
      case ForwardState::kRelayBody: next_ = DoRelayBody(); break;
      case ForwardState::kPrepareResume: next_ = DoPrepareResume(); break;
      case ForwardState::kDone: break;
    }
  }
}

const char* ForwardTransaction::Suffix() const { return resumeCount_ > 0 ? kResumeSuffix : ""; }

ForwardState ForwardTransaction::DoExchange() {
  const ExchangeOutcome outcome = exchange_.Run(attempt_);
  switch (outcome) {
    case ExchangeOutcome::kAnswered:
      if (ServeCopyOnError(outcome)) return ForwardState::kDone;
      break;
    case ExchangeOutcome::kSendAgain: return NextAttempt(ExchangeAttempt::kSentAgain);
    case ExchangeOutcome::kInterimUndelivered: return HeaderUndelivered();
    default:
      if (!ServeCopyOnError(outcome)) NameFailure(outcome);
      return ForwardState::kDone;
  }
  if (resumeCount_ > 0) return ForwardState::kJudgeResume;
  if (validation_.validatorsSent && response_.statusCode() == "304")
    return ForwardState::kServeValidated;
  return ForwardState::kDeliverHeader;
}

void ForwardTransaction::NameFailure(ExchangeOutcome outcome) {
  const FailureDetail attempt{{}, {}, Suffix()};
  switch (outcome) {
    case ExchangeOutcome::kConnectFailed:
      if (exchange_.viaProxy()) {
        answer_.Fail(FailureKind::kUpstreamConnectFailed,
                     {exchange_.originHost(), exchange_.originHost(), Suffix()});
      } else {
        answer_.Fail(FailureKind::kConnectFailed, {worker_.serverHost, worker_.serverHost, Suffix()});
      }
      return;
    case ExchangeOutcome::kHeaderNotSent: answer_.Fail(FailureKind::kHeaderNotSent, attempt); return;
    case ExchangeOutcome::kBodyNotSent: answer_.Fail(FailureKind::kBodyNotSent); return;
    case ExchangeOutcome::kBodyFramingBroken: answer_.Fail(FailureKind::kBodyFramingBroken); return;
    case ExchangeOutcome::kAnswerDefective: answer_.Fail(FailureKind::kAnswerDefective, attempt); return;
    case ExchangeOutcome::kBrowserGone: answer_.Fail(FailureKind::kBrowserGone); return;
    case ExchangeOutcome::kUntrusted:
    case ExchangeOutcome::kTlsFailed:
      NameTlsFailure(outcome == ExchangeOutcome::kUntrusted);
      return;
    case ExchangeOutcome::kAnswered:
    case ExchangeOutcome::kInterimUndelivered:
    case ExchangeOutcome::kSendAgain:
      return;
  }
}

void ForwardTransaction::NameTlsFailure(bool untrusted) {
  const InterceptedOrigin& origin = *exchange_.intercepted();
  record_.result = AccessResult::kNone;
  const std::string shown = origin.host() + ":" + std::to_string(origin.port());
  // An untrusted certificate is never taken as if it were good, and there
  // is no way to let it through.
  answer_.Fail(untrusted ? FailureKind::kUntrustedCertificate : FailureKind::kTlsFailed,
               {origin.host(), shown, {}, origin.reason()});
}

ForwardState ForwardTransaction::RelayUpgraded() {
  // No request follows on either connection, and nothing is stored.
  answer_.EndConnection();
  serverConnection_ = ServerConnection::kClose;
  relayResult_ = RelayResult::kComplete;
  UpgradeRelay::Run(worker_, service_, LogMask::EscapeControls(request_.url()), upgradeHandOver_);
  return ForwardState::kDone;
}

ForwardState ForwardTransaction::HeaderUndelivered() {
  end_ = ForwardEnd::kHeaderUndelivered;
  answer_.EndConnection();
  return ForwardState::kDone;
}

ForwardState ForwardTransaction::DoDeliverHeader() {
  char* const io = worker_.ioBuffer.data();
  DumpHeader(kResponseDumpTitle, io, response_.headerLength());
  validators_ = ResumeValidators::Of(response_);
  const int storedHeaderLength = StoredHeaderLength(io);
  const BodyFraming::Kind framing = exchange_.answer().framing;
  const bool delimited = HasNoBody(request_, response_) || framing == BodyFraming::Kind::kLength ||
                         framing == BodyFraming::Kind::kChunked;
  serverConnection_ =
      exchange_.UsesPool() && delimited &&
              ConnectionFields::WantsPersistence(response_, response_.version(), false)
          ? ServerConnection::kKeep
          : ServerConnection::kClose;
  // A 101 to an upgrade the browser asked for keeps the server's Upgrade and
  // Connection: both connections carry the new protocol from here on.
  const bool upgraded =
      response_.statusCode() == "101" && !ConnectionFields::UpgradeAsked(request_).empty();
  const bool bodyFollows = !upgraded && BodyFollowsAtOnce();
  // A small answer that is here whole ends at the browser with the sends
  // that follow: its publish is marked before them, so that a request for
  // the URL from any browser that saw the end waits for the copy.
  if (storedHeaderLength > 0 && (bodyFollows || HasNoBody(request_, response_)))
    publishing_ = std::make_unique<PublishWait::Running>(GetPublishWait(), entry_.DataPath(0));
  // The browser's copy only: the stored header was taken above.
  FieldFilters::Apply(response_, FieldFilters::ResponseFilters(settings_), false);
  if (!upgraded) answer_.SetConnectionField(response_, delimited);
  char out[ProxyWorker::kBufferSize];
  const int responseBytes = response_.Serialize(out, sizeof out);
  answer_.MarkStarted();
  if (responseBytes < 0 ||
      !SendWholeWith(worker_.browser(), out, responseBytes, bodyFollows ? MSG_MORE : 0)) {
    answer_.Fail(FailureKind::kAnswerUndelivered);
    return HeaderUndelivered();
  }
  NoteHeaderDelivered(responseBytes);
  if (upgraded) return RelayUpgraded();
  // The stored header stays in ioBuffer until the store starts: no other
  // header is read into it before then.
  if (storedHeaderLength > 0)
    relay_.DeferStore(io, static_cast<std::size_t>(storedHeaderLength), entry_, file_, request_);

  if (HasNoBody(request_, response_)) {
    plan_.relayLength = 0;
  } else {
    plan_.relayLength = response_.hasContentLength() ? response_.contentLength() : -1;
  }
  relay_.SetChunkedBody(plan_.relayLength < 0 && framing == BodyFraming::Kind::kChunked);
  expectedLength_ = plan_.relayLength;
  plan_.skipBefore = 0;
  plan_.skipAfter = 0;
  return ForwardState::kRelayBody;
}

bool ForwardTransaction::BodyFollowsAtOnce() const {
  if (HasNoBody(request_, response_) || !response_.hasContentLength()) return false;
  const std::int64_t length = response_.contentLength();
  NetSocket* const server = worker_.origin().Plain();
  if (length <= 0 || length >= kPipeRelayMinimum || server == nullptr ||
      worker_.browser().Plain() == nullptr)
    return false;
  // The look that found the header has often seen the body behind it.
  if (exchange_.answerSeen() - response_.headerLength() >= length) return true;
  int queued = 0;
  return ::ioctl(server->handle(), FIONREAD, &queued) == 0 && queued >= length;
}

int ForwardTransaction::StoredHeaderLength(char* io) const {
  const AnswerShape& shape = exchange_.answer();
  if (!response_.mayBeStored() || !request_.mayBeStored() || !shape.storableStatusLine) return -1;
  // An answer to a query is some other resource's copy unless the cache
  // would answer the URL whatever its query says.
  const std::string_view url = request_.url();
  std::string extension;
  // A query with a copy of its own (QueryCopies) is kept only when the server
  // said how long it stays fresh or how to check it.
  if (url.find('?') != std::string_view::npos &&
      (!entry_.ResourceExtension(extension) || !settings_.IsForceCacheExt(extension)) &&
      !(entry_.hasQueryName && response_.SaysFreshnessOrValidator()))
    return -1;
  // The header as it came, or as relayed less the Content-Length it lost
  // (before "Connection: close" is set: the copy keeps the server's).
  if (!shape.lengthDropped) return response_.headerLength();
  return response_.Serialize(io, ProxyWorker::kBufferSize);
}

// The server confirmed the stored copy: the 304's fields refresh its header
// (published anew in the main cache directory, so its age starts again),
// and the browser gets the copy the header open held, not the 304.
ForwardState ForwardTransaction::DoServeValidated() {
  const char* const io = worker_.ioBuffer.data();
  const int length = response_.headerLength();
  DumpHeader(kResponseDumpTitle, io, length);
  const std::optional<std::string> refreshed = Revalidation::RefreshedHeader(
      validation_.header, std::string_view(io, static_cast<std::size_t>(length)));
  // A copy whose header cannot be refreshed (replaced meanwhile, a read-only
  // directory) is still the one the server confirmed.
  if (refreshed && validation_.directory == 0 && validation_.copy &&
      RefreshStoredHeader(entry_, *validation_.copy, *refreshed))
    store_ = CopyStore::kStored;
  // A 304 has no body: the server connection may carry the next request.
  serverConnection_ = exchange_.UsesPool() &&
                              ConnectionFields::WantsPersistence(response_, response_.version(), false)
                          ? ServerConnection::kKeep
                          : ServerConnection::kClose;
  CacheServer cache(worker_, service_, answer_);
  end_ = ForwardEnd::kConfirmedCopy;
  copyResult_ = cache.ServeValidatedCopy(request_, file_, validation_,
                                         refreshed ? *refreshed : validation_.header);
  if (!Answered(copyResult_))
    answer_.Fail(FailureKind::kCopyUnreadable, {{}, validation_.dataPath, {}});
  cache.served().Describe(record_, AccessResult::kRefreshUnmodified);
  return ForwardState::kDone;
}

// The first answer's header reached the browser: the request is a miss with
// that status, or, when the server was asked about a stored copy and sent a
// new answer, a refresh that brought a modified one.
void ForwardTransaction::NoteHeaderDelivered(int headerBytes) {
  record_.result =
      validation_.validatorsSent ? AccessResult::kRefreshModified : AccessResult::kMiss;
  record_.status = response_.statusNumber();
  record_.bytes += headerBytes;
  std::string_view type;
  if (response_.FindFieldValue("content-type", type) >= 0) record_.contentType = std::string(type);
}

ForwardState ForwardTransaction::DoJudgeResume() {
  DumpHeader("-- Original 'RESUME' response header. [%ld Bytes]\r\n", worker_.ioBuffer.data(),
             response_.headerLength());
  if (!JudgeResumeAnswer(worker_.origin(), worker_.ioBuffer.data(), ProxyWorker::kBufferSize,
                         settings_.GetTimeout(), settings_.GetHttpRetry(), response_,
                         totalRelayed_, plan_, &validators_))
    return ForwardState::kDone;
  return ForwardState::kRelayBody;
}

void ForwardTransaction::ShowServerDisconnected() const {
  ShowLine("-- Disconnected from server while forwarding(%lld/%lld Bytes)\r\n",
           static_cast<long long>(totalRelayed_), static_cast<long long>(expectedLength_));
}

ForwardState ForwardTransaction::DoRelayBody() {
  if (!relay_.DiscardServerBytes(plan_.skipBefore)) {
    ShowServerDisconnected();
    return ForwardState::kDone;
  }
  std::int64_t relayedNow = 0;
  relayResult_ = relay_.RelayResponseBody(
      plan_.relayLength, relayedNow, store_ == CopyStore::kWriting ? file_.OpenedFile() : nullptr);
  totalRelayed_ += relayedNow;
  if (relay_.storeStarted()) store_ = CopyStore::kWriting;
  // A break before any body byte: the store starts now, while the header
  // is still in ioBuffer, so that a resume can go on writing it.
  if (relay_.storePending() && relayResult_ != RelayResult::kComplete)
    store_ = relay_.StartDeferredStore() != nullptr ? CopyStore::kWriting : CopyStore::kNone;

  // A resume answer whose range stops short of the length the browser was
  // promised (a server that sends less than asked for) is continued like
  // a break: ending here would count a short body as complete.
  if (relayResult_ == RelayResult::kComplete && resumeCount_ > 0 && expectedLength_ >= 0 &&
      totalRelayed_ < expectedLength_) {
    relayResult_ = RelayResult::kServerEnded;
  }
  if (relayResult_ == RelayResult::kComplete) {
    if (!relay_.DiscardServerBytes(plan_.skipAfter)) ShowServerDisconnected();
    return ForwardState::kDone;
  }
  if (relayResult_ != RelayResult::kServerEnded) return ForwardState::kDone;
  return ForwardState::kPrepareResume;
}

bool ForwardTransaction::Stopping() const {
  return worker_.serverSocket.IsAborted() || worker_.clientSocket.IsAborted();
}

ForwardState ForwardTransaction::DoPrepareResume() {
  if (!settings_.GetResumeDownload() || Stopping()) {
    ShowServerDisconnected();
    return ForwardState::kDone;
  }
  // A chunked body's byte count is not a position in the resource, and a
  // request body cannot be sent a second time: neither can be resumed.
  if (!request_.rangesPossible() || !response_.rangesPossible() || relay_.chunkedBody() ||
      exchange_.HasRequestBody()) {
    ShowLine("-- Can not use Byte-Range-Operation%s.\r\n", Suffix());
    return ForwardState::kDone;
  }
  if (!worker_.browser().IsAlive()) {
    ShowLine("-- Disconnected by Web Browser%s.\r\n", Suffix());
    return ForwardState::kDone;
  }
  return NextAttempt(ExchangeAttempt::kResume);
}

ForwardState ForwardTransaction::NextAttempt(ExchangeAttempt next) {
  attempt_ = next;
  if (next == ExchangeAttempt::kSentAgain) {
    ShowLine("-- Kept server connection was closed, sending the request again\r\n");
    return ForwardState::kExchange;
  }
  SetField(request_, "Range", "bytes=" + std::to_string(totalRelayed_) + "-");
  // Only the version the browser already has part of may be continued.
  const std::string ifRange = validators_.IfRangeValue();
  if (!ifRange.empty()) SetField(request_, "If-Range", ifRange);
  ++resumeCount_;
  if (resumeCount_ > settings_.GetRetry()) return ForwardState::kDone;
  return ForwardState::kExchange;
}

void ForwardTransaction::KeepServerConnection() {
  if (serverConnection_ == ServerConnection::kKeep && resumeCount_ == 0)
    exchange_.KeepConnection();
}

bool ForwardTransaction::ServeCopyOnError(ExchangeOutcome outcome) {
  if (settings_.GetServeStaleOnError() == 0 || resumeCount_ > 0) return false;
  const std::string_view method = request_.method();
  if ((method != "GET" && method != "HEAD") || request_.FindField("authorization") >= 0) return false;
  bool failed = false;
  switch (outcome) {
    case ExchangeOutcome::kConnectFailed:
    case ExchangeOutcome::kHeaderNotSent:
      failed = true;
      break;
    case ExchangeOutcome::kAnswerDefective:
      failed = !response_.readAnyByte();  // silent until its time-out, or closed at once
      break;
    case ExchangeOutcome::kAnswered:
      failed = !response_.statusCode().empty() && response_.statusCode()[0] == '5';
      if (failed) DumpHeader(kResponseDumpTitle, worker_.ioBuffer.data(), response_.headerLength());
      break;
    default:
      break;
  }
  if (!failed) return false;
  CacheServer cache(worker_, service_, answer_);
  copyResult_ = cache.ServeCopyAsItIs(request_, entry_, file_);
  if (copyResult_ == StoredCopyResult::kNotSent) return false;
  end_ = ForwardEnd::kStaleCopy;
  // A 5xx's body is never read: its connection goes.
  serverConnection_ = ServerConnection::kClose;
  cache.served().Describe(record_, AccessResult::kOfflineHit);
  return true;
}

bool ForwardTransaction::FinalizeStaleCopy() {
  if (Answered(copyResult_)) {
    service_.LogTransfer(request_.method(), request_.url(), "-", TransferSource::kCache);
    ShowLine("-- Cannot reach server, send cache [%s]\r\n",
             LogMask::EscapeControls(entry_.lastDataPath).c_str());
  } else {
    ShowLine("-- Send cache [%s], or read-cache Failed\r\n",
             LogMask::EscapeControls(entry_.lastDataPath).c_str());
  }
  if (!exchange_.RequestBodyDone()) answer_.EndConnection();
  return copyResult_ != StoredCopyResult::kSendFailed;
}

bool ForwardTransaction::FinalizeConfirmedCopy() {
  if (Answered(copyResult_)) {
    service_.LogTransfer(request_.method(), request_.url(), "304", TransferSource::kCache);
    ShowLine("-- Stored copy is still valid (304), send cache\r\n");
  }
  if (!exchange_.RequestBodyDone()) answer_.EndConnection();
  KeepServerConnection();
  return copyResult_ != StoredCopyResult::kSendFailed;
}

bool ForwardTransaction::PublishCopy(bool keep, bool startsNow) {
  if (startsNow) {
    // A body whole in memory goes into place at once, without a store lock.
    const WholeStore whole = relay_.StoreDeferredWhole();
    if (whole != WholeStore::kTakeNamedWay) return whole == WholeStore::kStored;
    store_ = relay_.StartDeferredStore() != nullptr ? CopyStore::kWriting : CopyStore::kNone;
  }
  return store_ == CopyStore::kWriting && FinishStoring(file_, keep && !relay_.cacheFailed());
}

bool ForwardTransaction::Finalize() {
  // Nothing was stored and no outcome is shown for an answer whose header
  // never reached the browser.
  if (end_ == ForwardEnd::kHeaderUndelivered) return false;
  if (end_ == ForwardEnd::kConfirmedCopy) return FinalizeConfirmedCopy();
  if (end_ == ForwardEnd::kStaleCopy) return FinalizeStaleCopy();
  const bool complete = relayResult_ == RelayResult::kComplete;
  // A request body left unread would be taken for the next request.
  if (!complete || !exchange_.RequestBodyDone()) answer_.EndConnection();
  if (complete) KeepServerConnection();
  record_.bytes += totalRelayed_;
  // The browser got the start of an answer that never ended.
  record_.aborted = !complete && record_.status != 0;
  // A resume answer with a broken status line is relayed, but the copy it
  // continued is not kept.
  const bool keep = complete && !relay_.cacheFailed() && exchange_.answer().storableStatusLine;
  // An answer without body bytes, or whose body came whole in one block, is
  // stored only now.
  const bool startsNow = keep && relay_.storePending();
  // The browser sees its answer end before the copy is published; a request
  // for the URL that comes meanwhile waits for the publish (PublishWait).
  const bool publishes = keep && (store_ == CopyStore::kWriting || startsNow);
  std::unique_ptr<PublishWait::Running> publishing = std::move(publishing_);
  if (publishing == nullptr) {
    publishing = std::make_unique<PublishWait::Running>(
        GetPublishWait(), publishes ? entry_.DataPath(0) : std::string());
  } else if (!publishes) {
    publishing->End();
  }
  if (complete && !answer_.persists()) EndAnswer(worker_.browser());
  // The store thread publishes and writes the outcome.
  if (startsNow && HandStoreOver(publishing)) return true;
  // A store of the copy that still waits on the store thread would put the
  // older answer in place after this one.
  if (publishes && storeQueue_ != nullptr) storeQueue_->Withdraw(entry_);
  const bool stored = PublishCopy(keep, startsNow);
  relay_.ClearDeferredStore();
  publishing->End();
  store_ = stored ? CopyStore::kStored : CopyStore::kNone;
  if (!complete) {
    ShowLine("-- Forward response Failed\r\n");
    return true;
  }
  WriteForwardOutcome(service_, request_.method(), request_.url(), response_.statusCode(),
                      stored ? entry_.DataPath(0) : std::string());
  return true;
}

bool ForwardTransaction::HandStoreOver(std::unique_ptr<PublishWait::Running>& publishing) {
  if (storeQueue_ == nullptr || !lightLoad_) return false;
  const std::string_view header = relay_.pendingHeader();
  if (VaryRecord::Classify(HeaderText(header)) != VaryRecord::Kind::kNone) return false;
  StoreQueue::Job job;
  job.header.assign(header);
  job.body.assign(relay_.pendingBody());
  job.entry = std::make_unique<CacheEntry>(settings_);
  CopyMainNames(entry_, *job.entry);
  job.publishing = std::move(publishing);
  job.done = [service = &service_, care = care_, method = std::string(request_.method()),
              url = std::string(request_.url()),
              status = std::string(response_.statusCode())](bool stored, CacheEntry& entry) {
    if (stored && care != nullptr) care->NoteCopyStored(entry);
    WriteForwardOutcome(*service, method, url, status, stored ? entry.DataPath(0) : std::string());
  };
  if (!storeQueue_->Offer(job)) {
    publishing = std::move(job.publishing);
    return false;
  }
  relay_.ClearDeferredStore();
  store_ = CopyStore::kNone;
  return true;
}

}  // namespace korvane
