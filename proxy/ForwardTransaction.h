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

class ProxyWorker;
class ProxyService;
class ProxySettings;
class HttpRequest;
class HttpResponse;
class CacheEntry;
class CacheFile;
class BrowserAnswer;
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
};
