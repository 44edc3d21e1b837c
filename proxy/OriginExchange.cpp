#include "proxy/OriginExchange.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/AsciiCase.h"
#include "base/BriefSpin.h"
#include "base/Clock.h"
#include "config/ProxySettings.h"
#include "core/ProxyWorker.h"
#include "http/HeaderText.h"
#include "http/HttpRequest.h"
#include "http/Revalidation.h"
#include "log/AccessLog.h"
#include "log/LogView.h"
#include "net/NetSocket.h"
#include "net/SendWhole.h"
#include "proxy/BrowserAnswer.h"
#include "proxy/InterceptedOrigin.h"
#include "proxy/OriginPool.h"
#include "proxy/StoredValidation.h"

namespace korvane {

namespace {

constexpr const char kResponseDumpTitle[] = "-- Original response header. [%ld Bytes]\r\n";

// How long a worker looks for the server's answer awake before it sleeps in
// the wait: a server close by answers a small request within tens of
// microseconds, and being woken costs about as much again.
constexpr std::chrono::microseconds kAnswerAwake{50};

// Peeks until the first bytes of the answer are there or `until`.
int PeekUntil(SocketHandle handle, char* buffer, int capacity,
              std::chrono::steady_clock::time_point until) {
  for (;;) {
    const ssize_t n =
        ::recv(handle, buffer, static_cast<std::size_t>(capacity), MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
        std::chrono::steady_clock::now() >= until)
      return 0;
    for (int i = 0; i < 64; ++i) brief_spin::Pause();
  }
}

// Looks at the first bytes of the answer, awake for at most kAnswerAwake:
// how many a peek found at the start of `buffer` (still on the connection),
// 0 when none came meanwhile (the header read waits for them then).
int LookAtAnswerAwake(ByteStream& server, char* buffer, int capacity) {
  NetSocket* const plain = server.Plain();
  if (plain == nullptr || !brief_spin::Helps()) return 0;
  return PeekUntil(plain->handle(), buffer, capacity,
                   std::chrono::steady_clock::now() + kAnswerAwake);
}

// An interim answer: a 1xx status other than 101, which would switch the
// connection to another protocol and is relayed like a final answer.
bool IsInterim(const HttpResponse& response) {
  const std::string_view code = response.statusCode();
  return code.size() == 3 && code[0] == '1' && code != "101";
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
  StreamWaitTerms first;
  first.timeoutSeconds = 0;
  first.until = std::chrono::steady_clock::now() + std::chrono::seconds(NetSocket::TimeoutSeconds());
  first.peer = &client;
  first.peerSpeaks = true;  // the browser sends its body (or went away) first
  const StreamWait spoke = server.Wait(first);
  return spoke == StreamWait::kReady || spoke == StreamWait::kHungUp;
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

bool HasBody(const BodyFraming::Judgement& body) {
  return body.kind == BodyFraming::Kind::kChunked ||
         (body.kind == BodyFraming::Kind::kLength && body.length > 0);
}

}  // namespace

OriginExchange::OriginExchange(ProxyWorker& worker, ProxySettings& settings,
                               BrowserAnswer& answer, HttpRequest& request,
                               HttpResponse& response, const std::string& target,
                               StoredValidation& validation, AccessRecord& record)
    : worker_(worker),
      settings_(settings),
      answer_(answer),
      request_(request),
      response_(response),
      target_(target),
      validation_(validation),
      record_(record),
      relay_(worker),
      requestBody_(BodyFraming::JudgeRequest(request)),
      body_(HasBody(requestBody_) ? RequestBody::kUnsent : RequestBody::kNone) {}

ExchangeOutcome OriginExchange::Run(ExchangeAttempt attempt) {
  attempt_ = attempt;
  Step step = Step::kConnect;
  while (step != Step::kEnd) {
    switch (step) {
      case Step::kConnect: step = DoConnect(); break;
      case Step::kSendHeader: step = DoSendHeader(); break;
      case Step::kAwaitContinue: step = DoAwaitContinue(); break;
      case Step::kSendBody: step = DoSendBody(); break;
      case Step::kReadAnswerHeader:
        ReadAnswer();
        step = Step::kJudgeAnswer;
        break;
      case Step::kJudgeAnswer: step = DoJudgeAnswer(); break;
      case Step::kEnd: break;
    }
  }
  return outcome_;
}

OriginExchange::Step OriginExchange::End(ExchangeOutcome outcome) {
  outcome_ = outcome;
  return Step::kEnd;
}

OriginExchange::Step OriginExchange::ConnectIntercepted() {
  viaProxy_ = settings_.GetUseProxy() != 0;
  originHost_ = viaProxy_ ? settings_.GetProxyAddr() : intercepted_->host();
  originPort_ = intercepted_->port();
  connection_ = Connection::kNew;
  if (attempt_ == ExchangeAttempt::kFirst && intercepted_->Reuse()) {
    connection_ = Connection::kKept;
  } else {
    switch (intercepted_->Open()) {
      case InterceptedOrigin::Opened::kDone: break;
      case InterceptedOrigin::Opened::kNoConnection: return End(ExchangeOutcome::kConnectFailed);
      case InterceptedOrigin::Opened::kRefusedUpstream: return End(ExchangeOutcome::kTlsFailed);
      case InterceptedOrigin::Opened::kUntrusted: return End(ExchangeOutcome::kUntrusted);
      case InterceptedOrigin::Opened::kFailed: return End(ExchangeOutcome::kTlsFailed);
    }
  }
  record_.hierarchy = viaProxy_ ? AccessHierarchy::kParent : AccessHierarchy::kDirect;
  record_.peer = originHost_;
  return Step::kSendHeader;
}

OriginExchange::Step OriginExchange::DoConnect() {
  if (intercepted_ != nullptr) return ConnectIntercepted();
  NetSocket& server = worker_.serverSocket;
  server.Close();
  viaProxy_ = settings_.GetUseProxy() != 0;
  if (viaProxy_) {
    originHost_ = settings_.GetProxyAddr();
    originPort_ = static_cast<std::uint16_t>(std::atoi(settings_.GetProxyPort().c_str()));
  } else {
    originHost_ = worker_.serverHost;
    originPort_ = worker_.serverPort;
  }
  // The access log names the host contacted once a connection stands.
  const auto connected = [this] {
    record_.hierarchy = viaProxy_ ? AccessHierarchy::kParent : AccessHierarchy::kDirect;
    record_.peer = originHost_;
    return Step::kSendHeader;
  };
  connection_ = Connection::kNew;
  if (origins_ != nullptr && attempt_ == ExchangeAttempt::kFirst) {
    const SocketHandle kept = origins_->Take(originHost_, originPort_);
    if (kept != kNoSocket) {
      if (server.AttachKept(kept)) {
        connection_ = Connection::kKept;
        return connected();
      }
      ::close(kept);
    }
  }
  if (server.Connect(originHost_, originPort_)) return connected();
  return End(ExchangeOutcome::kConnectFailed);
}

bool OriginExchange::MaySendAgain() const {
  const std::string_view method = request_.method();
  return connection_ == Connection::kKept && attempt_ == ExchangeAttempt::kFirst &&
         interimAnswers_ == 0 && !answer_.started() && (method == "GET" || method == "HEAD") &&
         body_ == RequestBody::kNone;
}

int OriginExchange::SerializeRequest(char* out, int capacity) {
  int requestBytes = request_.Serialize(out, capacity, target_.c_str());
  // A stored copy waiting for the server's word is asked about with its own
  // validators, unless the browser asks a question of its own. Only the
  // first request carries them: a resume continues the answer being relayed.
  validation_.validatorsSent = false;
  if (requestBytes > 0 && attempt_ != ExchangeAttempt::kResume && validation_.pending &&
      !Revalidation::HasOwnConditional(HeaderText(request_))) {
    const std::string lines = ValidatorLines(validation_.header);
    validation_.validatorsSent = !lines.empty();
    if (!lines.empty()) requestBytes = InsertBeforeBlankLine(out, requestBytes, capacity, lines);
  }
  return requestBytes;
}

OriginExchange::Step OriginExchange::DoSendHeader() {
  // Serialised header blocks on their way out.
  char out[ProxyWorker::kBufferSize];
  const int requestBytes = SerializeRequest(out, sizeof out);
  if (requestBytes < 0 || !SendWhole(worker_.origin(), out, requestBytes, &worker_.browser())) {
    if (requestBytes >= 0 && MaySendAgain()) return End(ExchangeOutcome::kSendAgain);
    return End(ExchangeOutcome::kHeaderNotSent);
  }
  // A chunked request body has no length to count; its framing tells
  // where it ends, since the browser keeps its side open for the answer.
  // (A request framed in two ways never got this far.)
  StartAnswerWait();
  if (attempt_ != ExchangeAttempt::kResume && body_ == RequestBody::kUnsent &&
      ExpectsContinue(request_))
    return Step::kAwaitContinue;
  return Step::kSendBody;
}

// A browser that expects "100 Continue" holds its body back until the
// interim answer comes (or its own wait runs out), so the server's first
// answer is passed on before the body is read. A final answer given before
// the body ends the exchange without it.
OriginExchange::Step OriginExchange::DoAwaitContinue() {
  if (!ServerSpeaksFirst(worker_.browser(), worker_.origin())) return Step::kSendBody;
  ReadAnswer();
  if (answerRead_ == HeaderOutcome::kComplete && IsInterim(response_) &&
      response_.CheckStatusLine() != StatusLineKind::kDefective) {
    if (!PassInterimAnswer()) return End(ExchangeOutcome::kInterimUndelivered);
    return Step::kSendBody;
  }
  return Step::kJudgeAnswer;
}

OriginExchange::Step OriginExchange::DoSendBody() {
  const bool chunked = requestBody_.kind == BodyFraming::Kind::kChunked;
  const std::int64_t length =
      requestBody_.kind == BodyFraming::Kind::kLength ? requestBody_.length : 0;
  if (!relay_.ForwardRequestBody(chunked ? -1 : length, chunked)) {
    return End(relay_.requestFramingBroken() ? ExchangeOutcome::kBodyFramingBroken
                                             : ExchangeOutcome::kBodyNotSent);
  }
  if (body_ == RequestBody::kUnsent) body_ = RequestBody::kSent;
  // The server's time to answer counts from the end of the whole request.
  StartAnswerWait();
  return Step::kReadAnswerHeader;
}

// An interim answer (100 Continue and the like) goes to the browser as it
// came; the real answer follows it on the same connection. The browser
// still waits for a final answer, so an error page may follow.
OriginExchange::Step OriginExchange::DoJudgeAnswer() {
  // Nobody waits for the answer any more: no page, nothing stored. A stop
  // aborts both connections; the browser did not leave: the answer broke,
  // as any that stops coming (below).
  if (answerRead_ == HeaderOutcome::kBrowserGone && !Stopping())
    return End(ExchangeOutcome::kBrowserGone);
  if ((answerRead_ == HeaderOutcome::kPeerClosed || answerRead_ == HeaderOutcome::kSocketError) &&
      MaySendAgain())
    return End(ExchangeOutcome::kSendAgain);
  if (answerRead_ != HeaderOutcome::kComplete || !AcceptAnswerHeader())
    return End(ExchangeOutcome::kAnswerDefective);
  // A resume judges whatever answer came.
  if (attempt_ == ExchangeAttempt::kResume || !IsInterim(response_))
    return End(ExchangeOutcome::kAnswered);
  if (!PassInterimAnswer()) return End(ExchangeOutcome::kInterimUndelivered);
  return Step::kReadAnswerHeader;
}

bool OriginExchange::Stopping() const {
  return worker_.serverSocket.IsAborted() || worker_.clientSocket.IsAborted();
}

void OriginExchange::StartAnswerWait() {
  answerDeadline_ = Clock::Now() + settings_.GetTimeout();
}

void OriginExchange::ReadAnswer() {
  // The whole header within Timeout of the request, however slowly its
  // bytes drip in; a browser that leaves meanwhile ends the wait.
  char* const io = worker_.ioBuffer.data();
  answerSeen_ = lookAwake_ ? LookAtAnswerAwake(worker_.origin(), io, ProxyWorker::kBufferSize)
                           : 0;
  const HeaderWait wait{answerDeadline_, 0, &worker_.browser(), answerSeen_};
  answerRead_ = response_.ReadHeaderWithin(worker_.origin(), io, ProxyWorker::kBufferSize, wait);
}

bool OriginExchange::AcceptAnswerHeader() {
  const StatusLineKind statusLine = response_.CheckStatusLine();
  if (statusLine == StatusLineKind::kDefective) return false;
  shape_.storableStatusLine = statusLine == StatusLineKind::kValid;
  if (IsInterim(response_)) return true;
  // Framed in two ways, the answer's end is the server's secret; with a
  // Transfer-Encoding its Content-Length means nothing and goes.
  shape_.framing = BodyFraming::JudgeResponse(response_).kind;
  if (shape_.framing == BodyFraming::Kind::kAmbiguous) return false;
  shape_.lengthDropped = shape_.framing != BodyFraming::Kind::kLength &&
                         BodyFraming::DropContentLength(response_) > 0;
  // An intercepted answer must not show the browser a way around the proxy
  // (the stored header is written without it too, as edited).
  if (intercepted_ != nullptr && response_.RemoveField("alt-svc") > 0) shape_.lengthDropped = true;
  return true;
}

bool OriginExchange::PassInterimAnswer() {
  const char* const io = worker_.ioBuffer.data();
  DumpHeader(kResponseDumpTitle, io, response_.headerLength());
  ++interimAnswers_;
  if (SendWhole(worker_.browser(), io, response_.headerLength())) {
    record_.bytes += response_.headerLength();
    return true;
  }
  answer_.Fail(FailureKind::kAnswerUndelivered);
  return false;
}

void OriginExchange::KeepConnection() {
  // A server that answered before the body it was promised may still wait
  // for it.
  if (!RequestBodyDone()) return;
  if (intercepted_ != nullptr) {
    intercepted_->Keep();
    return;
  }
  if (origins_ == nullptr) return;
  const SocketHandle handle = worker_.origin().Release();
  if (handle != kNoSocket) origins_->Put(originHost_, originPort_, handle);
}

}  // namespace korvane
