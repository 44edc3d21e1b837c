#include "proxy/ForwardTransaction.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/AsciiCase.h"
#include "base/Clock.h"
#include "cache/CacheEntry.h"
#include "cache/CacheFile.h"
#include "cache/CacheStore.h"
#include "config/ProxySettings.h"
#include "net/NetSocket.h"
#include "core/ProxyService.h"
#include "core/ProxyWorker.h"
#include "net/SendWhole.h"
#include "http/BodyFraming.h"
#include "http/ConnectionFields.h"
#include "http/HeaderText.h"
#include "http/HtmlEscape.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/Revalidation.h"
#include "log/AccessLog.h"
#include "log/LogMask.h"
#include "log/LogView.h"
#include "proxy/BrowserAnswer.h"
#include "proxy/CacheServer.h"
#include "proxy/FieldFilters.h"
#include "proxy/OriginPool.h"
#include "proxy/RangePartReader.h"
#include "net/SocketTransfer.h"
#include "proxy/StoredValidation.h"

namespace korvane {

namespace {

constexpr const char kResumeSuffix[] = ", In an attempt to 'RESUME' download";
constexpr const char kResponseDumpTitle[] = "-- Original response header. [%ld Bytes]\r\n";

// An interim answer: a 1xx status other than 101, which would switch the
// connection to another protocol and is relayed like a final answer.
bool IsInterim(const HttpResponse& response) {
  const std::string_view code = response.statusCode();
  return code.size() == 3 && code[0] == '1' && code != "101";
}

// Whether the answer to `request` carries a body at all: never for HEAD,
// for 204 and 304, whatever Content-Length says.
bool HasNoBody(const HttpRequest& request, const HttpResponse& response) {
  const std::string_view code = response.statusCode();
  return request.method() == "HEAD" || code == "204" || code == "304";
}

// The browser asked to hear "100 Continue" before it sends its body.
bool ExpectsContinue(const HttpRequest& request) {
  std::string_view expect;
  return request.FindFieldValue("expect", expect) >= 0 &&
         ascii::ContainsIgnoreCase(expect, "100-continue");
}

// Waits (at most the sockets' Timeout) until the server or the browser has
// something to say. true when the server spoke first: its interim answer
// must reach the browser before the browser sends the body it holds back.
bool ServerSpeaksFirst(ByteStream& client, ByteStream& server) {
  StreamWaitSpec first;
  first.timeoutSeconds = 0;
  first.until = std::chrono::steady_clock::now() + std::chrono::seconds(NetSocket::TimeoutSeconds());
  first.peer = &client;
  first.peerSpeaks = true;  // the browser sends its body (or went away) first
  const StreamWait spoke = server.Wait(first);
  return spoke == StreamWait::kReady || spoke == StreamWait::kHungUp;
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

// The conditional fields that ask the server whether the stored copy with
// header `stored` is still good, each line ended by CR LF; empty when the
// copy has no validator.
std::string ValidatorLines(std::string_view stored) {
  const Revalidation::Validators v = Revalidation::ValidatorsOf(HeaderText(stored));
  std::string lines;
  if (v.ifNoneMatch) lines += "If-None-Match: " + *v.ifNoneMatch + "\r\n";
  if (v.ifModifiedSince) lines += "If-Modified-Since: " + *v.ifModifiedSince + "\r\n";
  return lines;
}

// Puts `lines` in front of the blank line that ends the serialised block of
// `bytes` bytes in `out`; the new length, or -1 when it does not fit.
int InsertBeforeBlankLine(char* out, int bytes, int capacity, const std::string& lines) {
  const int n = static_cast<int>(lines.size());
  if (bytes < 2 || bytes + n > capacity) return -1;
  std::memmove(out + bytes - 2 + n, out + bytes - 2, 2);
  std::memcpy(out + bytes - 2, lines.data(), lines.size());
  return bytes + n;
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
      target_(target),
      validation_(validation),
      record_(record),
      relay_(worker) {}

bool ForwardTransaction::ForwardToServer() {
  DoLoop();
  return Finalize();
}

// The main roads through the states:
//
// 1. A plain miss: kConnect -> kSendHeader -> kSendBody -> kReadAnswerHeader
//    -> kDeliverHeader -> kRelayBody -> kDone. Finalize shows "Forward
//    response OK" and writes the log file line.
// 2. A stored miss: as 1; kDeliverHeader plans a store when the request and
//    the answer may be stored, kRelayBody starts it with the first body
//    bytes, and Finalize publishes the copy ("... and Store to [path]").
// 3. A browser expecting "100 Continue": kSendHeader -> kAwaitContinue; an
//    interim answer goes on to the browser, then kSendBody as in 1; a final
//    answer first goes straight to kReadAnswerHeader without the body.
// 4. A resume after a break: kRelayBody ends with the server gone ->
//    kPrepareResume (NextAttempt sets Range and If-Range) -> kConnect ->
//    kSendHeader -> kSendBody -> kReadAnswerHeader -> kJudgeResume ->
//    kRelayBody, as often as Retry allows; the browser sees one body.
// 5. A refused resume: kJudgeResume gives up (its reason is shown), or
//    kPrepareResume finds resuming off, ranges impossible, the browser gone
//    or the attempts used up -> kDone; Finalize drops the partial copy and
//    shows "Forward response Failed".
// 6. A relay failure: the browser side or the cache write fails in
//    kRelayBody -> kDone, failed as in 5. A failed connect, header send,
//    body send or answer header sends its error page (while nothing of an
//    answer reached the browser) -> kDone, failed.
// 7. An answer header the browser does not take: kDeliverHeader (or an
//    interim answer) -> kDone with nothing more written; ForwardToServer gives false.
void ForwardTransaction::DoLoop() {
  next_ = ForwardState::kConnect;
  while (next_ != ForwardState::kDone) {
    switch (next_) {
      case ForwardState::kConnect: next_ = DoConnect(); break;
      case ForwardState::kSendHeader: next_ = DoSendHeader(); break;
      case ForwardState::kAwaitContinue: next_ = DoAwaitContinue(); break;
      case ForwardState::kSendBody: next_ = DoSendBody(); break;
      case ForwardState::kReadAnswerHeader: next_ = DoReadAnswerHeader(); break;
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

ForwardState ForwardTransaction::DoConnect() {
  NetSocket& server = worker_.serverSocket;
  server.Close();
  const bool useProxy = settings_.GetUseProxy() != 0;
  if (useProxy) {
    originHost_ = settings_.GetProxyAddr();
    originPort_ = static_cast<std::uint16_t>(std::atoi(settings_.GetProxyPort().c_str()));
  } else {
    originHost_ = worker_.serverHost;
    originPort_ = worker_.serverPort;
  }
  // The access log names the host contacted once a connection stands.
  const auto connected = [this, useProxy] {
    record_.hierarchy = useProxy ? AccessHierarchy::kParent : AccessHierarchy::kDirect;
    record_.peer = originHost_;
    return ForwardState::kSendHeader;
  };
  reusedConnection_ = false;
  if (origins_ != nullptr && resumeCount_ == 0 && !sentAgain_) {
    const SocketHandle kept = origins_->Take(originHost_, originPort_);
    if (kept != kNoSocket) {
      if (server.Attach(kept)) {
        reusedConnection_ = true;
        return connected();
      }
      ::close(kept);
    }
  }
  if (server.Connect(originHost_, originPort_)) return connected();
  if (useProxy) {
    answer_.SendError(504, "Cannot connect to upper proxy server <STRONG>" +
                               HtmlEscape(originHost_) + "</STRONG>.");
    ShowLine("-- Can not connect to upper proxy server [%s]%s.\r\n", originHost_.c_str(),
             Suffix());
    return ForwardState::kDone;
  }
  answer_.SendError(504, "Cannot connect to server <STRONG>" + HtmlEscape(worker_.serverHost) +
                             "</STRONG>.");
  ShowLine("-- Can not connect to server [%s]%s.\r\n",
           LogMask::EscapeControls(worker_.serverHost).c_str(), Suffix());
  return ForwardState::kDone;
}

bool ForwardTransaction::MaySendAgain() const {
  const std::string_view method = request_.method();
  return reusedConnection_ && !sentAgain_ && !interimPassed_ && !answer_.started() &&
         (method == "GET" || method == "HEAD") && !HasRequestBody();
}

ForwardState ForwardTransaction::SendAgain() {
  sentAgain_ = true;
  ShowLine("-- Kept server connection was closed, sending the request again\r\n");
  return ForwardState::kConnect;
}

ForwardState ForwardTransaction::DoSendHeader() {
  // Serialised header blocks on their way out.
  char out[ProxyWorker::kBufferSize];
  int requestBytes = request_.Serialize(out, sizeof out, target_.c_str());
  // A stored copy waiting for the server's word is asked about with its own
  // validators, unless the browser asks a question of its own. Only the
  // first request carries them: a resume continues the answer being relayed.
  validation_.validatorsSent = false;
  if (requestBytes > 0 && resumeCount_ == 0 && validation_.pending &&
      !Revalidation::HasOwnConditional(HeaderText(request_))) {
    const std::string lines = ValidatorLines(validation_.header);
    validation_.validatorsSent = !lines.empty();
    if (!lines.empty()) requestBytes = InsertBeforeBlankLine(out, requestBytes, sizeof out, lines);
  }
  if (requestBytes < 0 ||
      !SendWhole(worker_.origin(), out, requestBytes, &worker_.browser())) {
    if (requestBytes >= 0 && MaySendAgain()) return SendAgain();
    answer_.SendError(502, "Can not send HTTP request header.");
    ShowLine("-- Can not send request header%s.\r\n", Suffix());
    return ForwardState::kDone;
  }
  // A chunked request body has no length to count; its framing tells
  // where it ends, since the browser keeps its side open for the answer.
  // (A request framed in two ways never got this far.)
  const BodyFraming::Judgement body = BodyFraming::JudgeRequest(request_);
  chunkedRequest_ = body.kind == BodyFraming::Kind::kChunked;
  requestLength_ = body.kind == BodyFraming::Kind::kLength ? body.length : 0;
  const bool hasBody = chunkedRequest_ || requestLength_ > 0;
  headerPending_ = false;
  StartAnswerWait();
  if (resumeCount_ == 0 && hasBody && ExpectsContinue(request_))
    return ForwardState::kAwaitContinue;
  return ForwardState::kSendBody;
}

// A browser that expects "100 Continue" holds its body back until the
// interim answer comes (or its own wait runs out), so the server's first
// answer is passed on before the body is read. A final answer given before
// the body ends the exchange without it.
ForwardState ForwardTransaction::DoAwaitContinue() {
  if (!ServerSpeaksFirst(worker_.browser(), worker_.origin()))
    return ForwardState::kSendBody;
  ReadAnswer();
  if (answerRead_ == HeaderOutcome::kComplete && IsInterim(response_) &&
      response_.CheckStatusLine() != StatusLineKind::kDefective) {
    if (!PassInterimAnswer()) return HeaderUndelivered();
    return ForwardState::kSendBody;
  }
  headerPending_ = true;
  return ForwardState::kReadAnswerHeader;
}

ForwardState ForwardTransaction::DoSendBody() {
  if (!relay_.ForwardRequestBody(chunkedRequest_ ? -1 : requestLength_, chunkedRequest_)) {
    if (relay_.requestFramingBroken()) {
      // The server read the start of a body that cannot end where we think:
      // its connection goes, and so does the browser's.
      answer_.SendError(400, "Ambiguous request body length.");
      ShowLine("-- Can not send request body\r\n");
      return ForwardState::kDone;
    }
    answer_.SendError(502, "Cannot send HTTP request body.");
    ShowLine("-- Can not send request body\r\n");
    return ForwardState::kDone;
  }
  requestBodySent_ = true;
  // The server's time to answer counts from the end of the whole request.
  StartAnswerWait();
  return ForwardState::kReadAnswerHeader;
}

// An interim answer (100 Continue and the like) goes to the browser as it
// came; the real answer follows it on the same connection. The browser
// still waits for a final answer, so an error page may follow.
ForwardState ForwardTransaction::DoReadAnswerHeader() {
  if (!headerPending_) ReadAnswer();
  headerPending_ = false;
  // A stop aborts both connections; the browser did not leave: the answer
  // broke, as any that stops coming (below).
  if (answerRead_ == HeaderOutcome::kBrowserGone && !Stopping()) {
    // Nobody waits for the answer any more: no page, nothing stored.
    ShowLine("-- Browser went away\r\n");
    return ForwardState::kDone;
  }
  if ((answerRead_ == HeaderOutcome::kPeerClosed || answerRead_ == HeaderOutcome::kSocketError) &&
      MaySendAgain())
    return SendAgain();
  if (answerRead_ != HeaderOutcome::kComplete || !AcceptAnswerHeader()) {
    answer_.SendError(502, "Received defective HTTP response header, or response timeout.");
    ShowLine("-- Can not parse response header%s.\r\n", Suffix());
    return ForwardState::kDone;
  }
  if (resumeCount_ > 0) return ForwardState::kJudgeResume;
  if (validation_.validatorsSent && response_.statusCode() == "304")
    return ForwardState::kServeValidated;
  if (!IsInterim(response_)) return ForwardState::kDeliverHeader;
  if (!PassInterimAnswer()) return HeaderUndelivered();
  return ForwardState::kReadAnswerHeader;
}

void ForwardTransaction::StartAnswerWait() {
  answerDeadline_ = Clock::Now() + settings_.GetTimeout();
}

void ForwardTransaction::ReadAnswer() {
  // The whole header within Timeout of the request, however slowly its
  // bytes drip in; a browser that leaves meanwhile ends the wait.
  const HeaderWait wait{answerDeadline_, 0, &worker_.browser()};
  answerRead_ = response_.ReadHeaderWithin(worker_.origin(), worker_.ioBuffer.data(),
                                           ProxyWorker::kBufferSize, wait);
}

bool ForwardTransaction::AcceptAnswerHeader() {
  const StatusLineKind statusLine = response_.CheckStatusLine();
  if (statusLine == StatusLineKind::kDefective) return false;
  storableStatusLine_ = statusLine == StatusLineKind::kValid;
  if (IsInterim(response_)) return true;
  // Framed in two ways, the answer's end is the server's secret; with a
  // Transfer-Encoding its Content-Length means nothing and goes.
  answerFraming_ = BodyFraming::JudgeResponse(response_).kind;
  if (answerFraming_ == BodyFraming::Kind::kAmbiguous) return false;
  lengthDropped_ =
      answerFraming_ != BodyFraming::Kind::kLength && BodyFraming::DropContentLength(response_) > 0;
  return true;
}

bool ForwardTransaction::PassInterimAnswer() {
  const char* const io = worker_.ioBuffer.data();
  DumpHeader(kResponseDumpTitle, io, response_.headerLength());
  interimPassed_ = true;
  if (SendWhole(worker_.browser(), io, response_.headerLength())) {
    record_.bytes += response_.headerLength();
    return true;
  }
  ShowLine("-- Cannot send response header.\r\n");
  return false;
}

ForwardState ForwardTransaction::HeaderUndelivered() {
  headerUndelivered_ = true;
  answer_.EndConnection();
  return ForwardState::kDone;
}

ForwardState ForwardTransaction::DoDeliverHeader() {
  char* const io = worker_.ioBuffer.data();
  DumpHeader(kResponseDumpTitle, io, response_.headerLength());
  validators_ = ResumeValidators::Of(response_);
  const int storedHeaderLength = StoredHeaderLength(io);
  answerDelimited_ = HasNoBody(request_, response_) ||
                     answerFraming_ == BodyFraming::Kind::kLength ||
                     answerFraming_ == BodyFraming::Kind::kChunked;
  serverKeeps_ = origins_ != nullptr &&
                 ConnectionFields::WantsPersistence(response_, response_.version(), false);
  // The browser's copy only: the stored header was taken above.
  FieldFilters::Apply(response_, FieldFilters::ResponseFilters(settings_), false);
  answer_.SetConnectionField(response_, answerDelimited_);
  char out[ProxyWorker::kBufferSize];
  const int responseBytes = response_.Serialize(out, sizeof out);
  answer_.MarkStarted();
  if (responseBytes < 0 || !SendWhole(worker_.browser(), out, responseBytes)) {
    ShowLine("-- Cannot send response header.\r\n");
    return HeaderUndelivered();
  }
  NoteHeaderDelivered(responseBytes);
  // The stored header stays in ioBuffer until the store starts: no other
  // header is read into it before then.
  if (storedHeaderLength > 0)
    relay_.DeferStore(io, static_cast<std::size_t>(storedHeaderLength), entry_, file_, request_);

  if (HasNoBody(request_, response_)) {
    plan_.relayLength = 0;
  } else {
    plan_.relayLength = response_.hasContentLength() ? response_.contentLength() : -1;
  }
  relay_.SetChunkedBody(plan_.relayLength < 0 &&
                        answerFraming_ == BodyFraming::Kind::kChunked);
  expectedLength_ = plan_.relayLength;
  plan_.skipBefore = 0;
  plan_.skipAfter = 0;
  return ForwardState::kRelayBody;
}

int ForwardTransaction::StoredHeaderLength(char* io) const {
  if (!response_.mayBeStored() || !request_.mayBeStored() || !storableStatusLine_) return -1;
  // An answer to a query is some other resource's copy unless the cache
  // would answer the URL whatever its query says.
  const std::string_view url = request_.url();
  std::string extension;
  if (url.find('?') != std::string_view::npos &&
      (!entry_.ResourceExtension(extension) || !settings_.IsForceCacheExt(extension)))
    return -1;
  // The header as it came, or as relayed less the Content-Length it lost
  // (before "Connection: close" is set: the copy keeps the server's).
  if (!lengthDropped_) return response_.headerLength();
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
  if (refreshed && validation_.directory == 0 && validation_.copy)
    stored_ = RefreshStoredHeader(entry_, *validation_.copy, *refreshed);
  // A 304 has no body: the server connection may carry the next request.
  answerDelimited_ = true;
  serverKeeps_ = origins_ != nullptr &&
                 ConnectionFields::WantsPersistence(response_, response_.version(), false);
  CacheServer cache(worker_, service_, answer_);
  answeredFromCopy_ = true;
  copySent_ = cache.ServeValidatedCopy(request_, file_, validation_,
                                       refreshed ? *refreshed : validation_.header);
  const ServedCopy& served = cache.served();
  if (served.complete) record_.result = AccessResult::kRefreshUnmodified;
  record_.status = served.status;
  record_.bytes = served.bytes;
  record_.contentType = served.contentType;
  return ForwardState::kDone;
}

// The first answer's header reached the browser: the request is a miss with
// that status, or, when the server was asked about a stored copy and sent a
// new answer, a refresh that brought a modified one.
void ForwardTransaction::NoteHeaderDelivered(int headerBytes) {
  record_.result =
      validation_.validatorsSent ? AccessResult::kRefreshModified : AccessResult::kMiss;
  record_.status = std::atoi(std::string(response_.statusCode()).c_str());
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
  relayResult_ = relay_.RelayResponseBody(plan_.relayLength, relayedNow,
                                          storeToCache_ ? file_.OpenedFile() : nullptr);
  totalRelayed_ += relayedNow;
  if (relay_.storeStarted()) storeToCache_ = true;
  // A break before any body byte: the store starts now, while the header
  // is still in ioBuffer, so that a resume can go on writing it.
  if (relay_.storePending() && relayResult_ != RelayResult::kComplete)
    storeToCache_ = relay_.StartDeferredStore() != nullptr;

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
      requestLength_ > 0 || chunkedRequest_) {
    ShowLine("-- Can not use Byte-Range-Operation%s.\r\n", Suffix());
    return ForwardState::kDone;
  }
  if (!worker_.browser().IsAlive()) {
    ShowLine("-- Disconnected by Web Browser%s.\r\n", Suffix());
    return ForwardState::kDone;
  }
  return NextAttempt();
}

ForwardState ForwardTransaction::NextAttempt() {
  SetField(request_, "Range", "bytes=" + std::to_string(totalRelayed_) + "-");
  // Only the version the browser already has part of may be continued.
  const std::string ifRange = validators_.IfRangeValue();
  if (!ifRange.empty()) SetField(request_, "If-Range", ifRange);
  ++resumeCount_;
  if (resumeCount_ > settings_.GetRetry()) return ForwardState::kDone;
  return ForwardState::kConnect;
}

bool ForwardTransaction::HasRequestBody() const {
  const BodyFraming::Judgement body = BodyFraming::JudgeRequest(request_);
  return body.kind == BodyFraming::Kind::kChunked ||
         (body.kind == BodyFraming::Kind::kLength && body.length > 0);
}

bool ForwardTransaction::RequestBodyDone() const { return requestBodySent_ || !HasRequestBody(); }

void ForwardTransaction::KeepServerConnection() {
  if (origins_ == nullptr || !serverKeeps_ || !answerDelimited_ || resumeCount_ > 0) return;
  // A server that answered before the body it was promised may still wait
  // for it.
  if (!RequestBodyDone()) return;
  const SocketHandle handle = worker_.origin().Release();
  if (handle != kNoSocket) origins_->Put(originHost_, originPort_, handle);
}

bool ForwardTransaction::Finalize() {
  // Nothing was stored and no outcome is shown for an answer whose header
  // never reached the browser.
  if (headerUndelivered_) return false;
  // CacheServer wrote the outcome of an answer from the confirmed copy.
  if (answeredFromCopy_) {
    if (!RequestBodyDone()) answer_.EndConnection();
    KeepServerConnection();
    return copySent_;
  }
  const bool complete = relayResult_ == RelayResult::kComplete;
  // A request body left unread would be taken for the next request.
  if (!complete || !RequestBodyDone()) answer_.EndConnection();
  if (complete) KeepServerConnection();
  // An answer without body bytes is stored as its header alone.
  if (complete && relay_.storePending())
    storeToCache_ = relay_.StartDeferredStore() != nullptr;
  relay_.ClearDeferredStore();
  record_.bytes += totalRelayed_;
  // The browser got the start of an answer that never ended.
  record_.aborted = !complete && record_.status != 0;
  // A resume answer with a broken status line is relayed, but the copy it
  // continued is not kept.
  const bool keep = complete && !relay_.cacheFailed() && storableStatusLine_;
  const bool stored = storeToCache_ && FinishStoring(file_, keep);
  stored_ = stored;
  // The copy is in place before the browser sees its answer end, so a
  // request that follows at once is answered from it. A kept-open
  // connection is not ended: its next request comes to this worker after
  // the copy is in place anyway.
  if (complete && !answer_.persists()) EndAnswer(worker_.browser());
  if (!complete) {
    ShowLine("-- Forward response Failed\r\n");
    return true;
  }
  service_.LogTransfer(request_.method(), request_.url(), response_.statusCode(), stored ? 2 : 0);
  if (stored) {
    ShowLine("-- Forward response OK, and Store to [%s]\r\n",
             LogMask::EscapeControls(entry_.DataPath(0)).c_str());
  } else {
    ShowLine("-- Forward response OK\r\n");
  }
  return true;
}

}  // namespace korvane
