#pragma once
// Forwarding one request to the origin server or the upstream proxy and
// relaying the answer to the browser while storing it, with resume after a
// break: a loop over named states (ForwardState), each step a short
// function that names the next state. The roads through the states are
// traced above DoLoop in ForwardTransaction.cpp.
//
// One object per forwarded request, made on the worker's thread; it uses
// only that worker's sockets and I/O buffer, the shared settings and the
// service's log file. A stop from the GUI thread aborts the sockets: the
// current step fails and the loop reaches kDone at once.

#include <cstdint>
#include <ctime>
#include <string>

#include "http/BodyFraming.h"
#include "http/HttpMessage.h"
#include "proxy/BodyRelay.h"
#include "proxy/ResumePlan.h"
#include "proxy/ResumeValidators.h"

namespace korvane {

class ProxyWorker;
class ProxyService;
class ProxySettings;
class HttpRequest;
class HttpResponse;
class CacheEntry;
class CacheFile;
class BrowserAnswer;
class OriginPool;
struct StoredValidation;
struct AccessRecord;

// The states of one forward, in the order of a plain transfer.
enum class ForwardState {
  kConnect,           // close the last attempt's connection, connect to server or upstream proxy
  kSendHeader,        // send the request header with the converted target
  kAwaitContinue,     // the browser expects "100 Continue": let the server speak first
  kSendBody,          // forward the request body the browser sends
  kReadAnswerHeader,  // read the answer's header, passing interim answers on
  kDeliverHeader,     // first attempt: the header goes to the browser, the store is planned
  kServeValidated,    // a 304 to the stored copy's validators: refresh the copy and send it
  kJudgeResume,       // resume attempt: judge the answer to the range request
  kRelayBody,         // drop bytes the browser has, relay the body while storing it
  kPrepareResume,     // the server ended early: ask for the rest, or end as failed
  kDone,              // leave the loop; Finalize writes the outcome
};

class ForwardTransaction {
 public:
  // `target` is the converted request target; `validation` the stored
  // copy the cache decision left to the server's word (none pending: a plain
  // forward); `record` the request's record, which the transaction fills
  // with where it went (hierarchy and peer) and what reached the browser
  // (result, status, bytes, content type). Everything is borrowed for the
  // lifetime of the object.
  ForwardTransaction(ProxyWorker& worker, ProxyService& service, BrowserAnswer& answer,
                     HttpRequest& request, HttpResponse& response, CacheEntry& entry,
                     CacheFile& file, const std::string& target,
                     StoredValidation& validation, AccessRecord& record);
  ForwardTransaction(const ForwardTransaction&) = delete;
  ForwardTransaction& operator=(const ForwardTransaction&) = delete;

  // Runs the forward to its end. false only when the response header could
  // not be delivered to the browser (nothing else is written then), else
  // true.
  bool ForwardToServer();
  // After ForwardToServer: a copy was published into the main cache
  // directory, or its header refreshed by a 304, so the caller notes it for
  // the cache care.
  bool stored() const { return stored_; }

  // With keep-alive: takes a kept server connection from `pool` when there
  // is one, and gives the connection back to it after an answer whose end
  // was known and whose server keeps it open. Null (the default): a new
  // connection per request, closed after it.
  void UseOriginPool(OriginPool* pool) { origins_ = pool; }

 private:
  void DoLoop();
  ForwardState DoConnect();
  ForwardState DoSendHeader();
  ForwardState DoAwaitContinue();
  ForwardState DoSendBody();
  ForwardState DoReadAnswerHeader();
  ForwardState DoDeliverHeader();
  ForwardState DoServeValidated();
  ForwardState DoJudgeResume();
  ForwardState DoRelayBody();
  ForwardState DoPrepareResume();
  // The only way back to kConnect: asks for the bytes after the delivered
  // ones, or ends when the attempts are used up.
  ForwardState NextAttempt();
  // The only way out: publishes or drops the stored copy and writes the
  // outcome lines.
  bool Finalize();

  // A request that failed on a kept connection before any answer byte came
  // (the server may have closed it meanwhile) goes once more on a new
  // connection: GET and HEAD without a body only. kDone when it may not.
  [[nodiscard]] bool MaySendAgain() const;
  ForwardState SendAgain();
  // Whether the request body (if any) has gone to the server: otherwise it
  // is still on the browser's connection.
  [[nodiscard]] bool RequestBodyDone() const;
  [[nodiscard]] bool HasRequestBody() const;
  // After a complete answer: the server connection back into the pool, or
  // closed.
  void KeepServerConnection();
  // Ends the transaction in the middle of an answer whose header could not
  // reach the browser.
  ForwardState HeaderUndelivered();
  // The answer's header must be complete within Timeout from now.
  void StartAnswerWait();
  // Reads the answer's header into ioBuffer, bounded by that deadline and
  // watching the browser; answerRead_ tells how it ended.
  void ReadAnswer();
  // Whether a header read whole can be relayed at all: a status line with a
  // version, a body framed one way. Drops a Content-Length that a
  // Transfer-Encoding makes meaningless.
  bool AcceptAnswerHeader();
  // The length of the header to store, put in `io` (the raw block, or the
  // block less its dropped Content-Length), or -1 when the answer is not
  // stored.
  int StoredHeaderLength(char* io) const;
  // Shows an interim answer's header and passes it to the browser.
  bool PassInterimAnswer();
  // Fills the record once the answer's header reached the browser.
  void NoteHeaderDelivered(int headerBytes);
  void ShowServerDisconnected() const;
  const char* Suffix() const;
  // The service is stopping: the worker's connections were aborted.
  bool Stopping() const;

  ProxyWorker& worker_;
  ProxyService& service_;
  ProxySettings& settings_;
  BrowserAnswer& answer_;
  HttpRequest& request_;
  HttpResponse& response_;
  CacheEntry& entry_;
  CacheFile& file_;
  const std::string& target_;
  StoredValidation& validation_;
  AccessRecord& record_;
  BodyRelay relay_;

  ForwardState next_ = ForwardState::kConnect;
  RelayResult relayResult_ = RelayResult::kFailed;
  bool storeToCache_ = false;
  bool stored_ = false;
  bool headerUndelivered_ = false;
  // The stored copy answered after a 304 (copySent_: and reached the browser).
  bool answeredFromCopy_ = false;
  bool copySent_ = false;
  // A header was read by kAwaitContinue and waits for kReadAnswerHeader.
  bool headerPending_ = false;
  HeaderOutcome answerRead_ = HeaderOutcome::kComplete;
  std::time_t answerDeadline_ = 0;  // Clock::Now() seconds
  bool storableStatusLine_ = true;  // the last answer's status line lets it be stored
  BodyFraming::Kind answerFraming_ = BodyFraming::Kind::kUntilClose;
  // The answer's Content-Length went (a Transfer-Encoding framed it).
  bool lengthDropped_ = false;
  bool chunkedRequest_ = false;
  std::int64_t requestLength_ = 0;  // the request body's Content-Length
  int resumeCount_ = 0;
  ResumePlan plan_;
  std::int64_t expectedLength_ = 0;
  std::int64_t totalRelayed_ = 0;
  ResumeValidators validators_;

  OriginPool* origins_ = nullptr;
  std::string originHost_;         // where the connection goes: server or upstream proxy
  std::uint16_t originPort_ = 0;
  bool reusedConnection_ = false;  // the connection came from origins_
  bool sentAgain_ = false;         // SendAgain was used
  bool interimPassed_ = false;     // an interim answer reached the browser
  bool requestBodySent_ = false;
  bool serverKeeps_ = false;       // the answer lets the connection carry more
  bool answerDelimited_ = false;   // its end is known without the server's close
};

}  // namespace korvane
