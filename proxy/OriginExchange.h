#pragma once
// One attempt of a forwarded request at the origin server or the upstream
// proxy, up to the answer's header: connect (a kept connection from the pool
// first), send the request header (with the stored copy's validators when
// one waits for the server's word), let the server speak first when the
// browser expects "100 Continue", forward the request body, and read the
// answer's header, passing interim answers (100 Continue and the like) on to
// the browser. What follows the header (delivering, storing, 304, resuming)
// is ForwardTransaction's.
//
// One object per forwarded request, on the worker's thread; it uses the
// worker's streams, its server socket and its I/O buffer (the answer's
// header is left there). Not thread safe.

#include <cstdint>
#include <ctime>
#include <string>

#include "http/BodyFraming.h"
#include "http/HttpMessage.h"
#include "http/HttpResponse.h"
#include "proxy/BodyRelay.h"

namespace korvane {

class ProxyWorker;
class ProxySettings;
class HttpRequest;
class BrowserAnswer;
class OriginPool;
class InterceptedOrigin;
struct StoredValidation;
struct AccessRecord;

// Which attempt of the request this is.
enum class ExchangeAttempt {
  kFirst,      // the request as the browser sent it (a kept connection may carry it)
  kSentAgain,  // once more on a new connection: a kept one failed before any answer byte
  kResume,     // a range request for the rest of an answer that broke off
};

// How an attempt ended.
enum class ExchangeOutcome {
  kAnswered,            // a final answer's header (or, resuming, any answer's) is in ioBuffer
  kConnectFailed,       // no connection to the server or the upstream proxy
  kHeaderNotSent,       // the request header could not be sent
  kBodyNotSent,         // the request body could not be forwarded
  kBodyFramingBroken,   // the request body's chunked framing broke after the
                        // server had its start: both connections end
  kAnswerDefective,     // the answer's header was defective, cut short or late
  kBrowserGone,         // the browser left while the answer was awaited
  kInterimUndelivered,  // an interim answer did not reach the browser
  kSendAgain,           // a kept connection failed before any answer byte: the
                        // request may go once more on a new one (GET, HEAD, no body)
  kUntrusted,           // intercepted: the server's certificate failed its check
  kTlsFailed,           // intercepted: the TLS handshake with the server failed otherwise
};

// What the answer's header says about relaying and storing it.
struct AnswerShape {
  bool storableStatusLine = true;  // its status line lets the answer be stored
  BodyFraming::Kind framing = BodyFraming::Kind::kUntilClose;
  bool lengthDropped = false;      // its Content-Length went (a Transfer-Encoding framed it)
};

class OriginExchange {
 public:
  // Everything is borrowed for the lifetime of the object. `target` is the
  // converted request target; `record` gets the hierarchy and peer once a
  // connection stands, and the bytes of interim answers passed on.
  OriginExchange(ProxyWorker& worker, ProxySettings& settings, BrowserAnswer& answer,
                 HttpRequest& request, HttpResponse& response, const std::string& target,
                 StoredValidation& validation, AccessRecord& record);
  OriginExchange(const OriginExchange&) = delete;
  OriginExchange& operator=(const OriginExchange&) = delete;

  // Kept connections come from `pool` and go back to it (null: none).
  void UseOriginPool(OriginPool* pool) { origins_ = pool; }
  // Inside an intercepted connection: the server is reached over
  // `origin`'s verified TLS session, kept between requests, instead of a
  // plain connection or the pool.
  void UseInterceptedOrigin(InterceptedOrigin* origin) { intercepted_ = origin; }
  [[nodiscard]] InterceptedOrigin* intercepted() const { return intercepted_; }

  // Whether the answer is looked for awake a moment before the wait sleeps
  // (see ForwardTransaction: only while no other forward runs).
  void LookAwake(bool awake) { lookAwake_ = awake; }
  // Runs one attempt to its outcome. Failures show nothing and send no page:
  // the caller names them.
  ExchangeOutcome Run(ExchangeAttempt attempt);

  // After a complete answer whose connection may carry more: the server
  // connection goes back into the pool (unless a request body the server
  // did not wait for is still unsent), else it is left to be closed.
  void KeepConnection();

  // Whether the request body (if any) has gone to the server: otherwise it
  // is still on the browser's connection.
  [[nodiscard]] bool RequestBodyDone() const { return body_ != RequestBody::kUnsent; }
  [[nodiscard]] bool HasRequestBody() const { return body_ != RequestBody::kNone; }
  // Whether a connection may be kept for the next request (the pool, or
  // an intercepted connection's own session).
  [[nodiscard]] bool UsesPool() const { return origins_ != nullptr || intercepted_ != nullptr; }
  [[nodiscard]] const AnswerShape& answer() const { return shape_; }
  // The bytes of the answer a look found waiting before its header was
  // taken, header included (0: not known); what is beyond the header was
  // still on the connection then.
  [[nodiscard]] int answerSeen() const { return answerSeen_; }
  // Where the connection went (the upstream proxy or the server).
  [[nodiscard]] bool viaProxy() const { return viaProxy_; }
  [[nodiscard]] const std::string& originHost() const { return originHost_; }

 private:
  // The steps of one attempt, in the order of a plain exchange.
  enum class Step {
    kConnect,           // close the last attempt's connection, connect anew or take a kept one
    kSendHeader,        // the request header with the converted target
    kAwaitContinue,     // the browser expects "100 Continue": the server may speak first
    kSendBody,          // forward the request body the browser sends
    kReadAnswerHeader,  // read the next answer header
    kJudgeAnswer,       // judge the header read: interim, final or failed
    kEnd,               // outcome_ says how the attempt ended
  };
  enum class RequestBody { kNone, kUnsent, kSent };
  enum class Connection { kNew, kKept };  // kKept: taken from the pool

  Step DoConnect();
  // DoConnect inside an intercepted connection.
  Step ConnectIntercepted();
  Step DoSendHeader();
  Step DoAwaitContinue();
  Step DoSendBody();
  Step DoJudgeAnswer();
  Step End(ExchangeOutcome outcome);

  // Serialises the request header into `out`, with the stored copy's
  // validators on a first attempt; its length, or -1 when it does not fit.
  int SerializeRequest(char* out, int capacity);
  // A kept connection failed before any answer byte and the request may
  // go again (GET and HEAD without a body, once).
  [[nodiscard]] bool MaySendAgain() const;
  // The answer's header must be complete within Timeout from now.
  void StartAnswerWait();
  // Reads the answer's header into ioBuffer, bounded by that deadline and
  // watching the browser; answerRead_ tells how it ended.
  void ReadAnswer();
  // Whether a header read whole can be relayed at all: a status line with a
  // version, a body framed one way. Drops a Content-Length that a
  // Transfer-Encoding makes meaningless.
  bool AcceptAnswerHeader();
  // Shows an interim answer's header and passes it to the browser.
  bool PassInterimAnswer();
  // The service is stopping: the worker's connections were aborted.
  [[nodiscard]] bool Stopping() const;

  ProxyWorker& worker_;
  ProxySettings& settings_;
  BrowserAnswer& answer_;
  HttpRequest& request_;
  HttpResponse& response_;
  const std::string& target_;
  StoredValidation& validation_;
  AccessRecord& record_;
  BodyRelay relay_;
  OriginPool* origins_ = nullptr;
  InterceptedOrigin* intercepted_ = nullptr;

  const BodyFraming::Judgement requestBody_;
  RequestBody body_;
  ExchangeAttempt attempt_ = ExchangeAttempt::kFirst;
  ExchangeOutcome outcome_ = ExchangeOutcome::kAnswered;
  HeaderOutcome answerRead_ = HeaderOutcome::kComplete;
  std::time_t answerDeadline_ = 0;  // Clock::Now() seconds
  AnswerShape shape_;
  bool viaProxy_ = false;
  std::string originHost_;  // where the connection goes: server or upstream proxy
  std::uint16_t originPort_ = 0;
  Connection connection_ = Connection::kNew;  // this attempt's
  int interimAnswers_ = 0;       // interim answers passed on to the browser
  int answerSeen_ = 0;           // see answerSeen()
  bool lookAwake_ = false;
};

}  // namespace korvane
