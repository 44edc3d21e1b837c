#pragma once
// Forwarding one request to the origin server or the upstream proxy and
// relaying the answer to the browser while storing it, with resume after a
// break: a loop over named states (ForwardState), each step a short
// function that names the next state. Each attempt at the server up to the
// answer's header is an OriginExchange; this class delivers the header,
// stores the copy, answers a 304 from the stored copy, resumes and writes
// the outcome. The roads through the states are traced above DoLoop in
// ForwardTransaction.cpp.
//
// One object per forwarded request, made on the worker's thread; it uses
// only that worker's sockets and I/O buffer, the shared settings and the
// service's log file. A stop from the GUI thread aborts the sockets: the
// current step fails and the loop reaches kDone at once.

#include <cstdint>
#include <memory>
#include <string>

#include "cache/PublishWait.h"
#include "cache/StoreQueue.h"
#include "proxy/BodyRelay.h"
#include "proxy/CacheServer.h"
#include "proxy/OriginExchange.h"
#include "proxy/ResumePlan.h"
#include "proxy/UpgradeRelay.h"
#include "http/ResumeValidators.h"

namespace korvane {

class ProxyWorker;
class ProxyService;
class ProxySettings;
class HttpRequest;
class HttpResponse;
class CacheEntry;
class CacheFile;
class CacheCare;
class BrowserAnswer;
class InterceptedOrigin;
struct StoredValidation;
struct AccessRecord;

// The states of one forward, in the order of a plain transfer.
enum class ForwardState {
  kExchange,        // one attempt at the server: connect, send, read the answer's header (OriginExchange)
  kDeliverHeader,   // first attempt: the header goes to the browser, the store is planned
  kServeValidated,  // a 304 to the stored copy's validators: refresh the copy and send it
  kJudgeResume,     // resume attempt: judge the answer to the range request
  kRelayBody,       // drop bytes the browser has, relay the body while storing it
  kPrepareResume,   // the server ended early: ask for the rest, or end as failed
  kDone,            // leave the loop; Finalize writes the outcome
};

// How a forward ended, for Finalize.
enum class ForwardEnd {
  kNetworkAnswer,      // the server's answer was relayed, or none came (relayResult_ says how far)
  kHeaderUndelivered,  // an answer's header did not reach the browser: nothing more is written
  kConfirmedCopy,      // a 304 confirmed the stored copy, which was sent instead (copyResult_)
  kStaleCopy,          // the server failed; the stored copy was sent instead (ServeStaleOnError)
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
  bool stored() const { return store_ == CopyStore::kStored; }

  // With keep-alive: takes a kept server connection from `pool` when there
  // is one, and gives the connection back to it after an answer whose end
  // was known and whose server keeps it open. Null (the default): a new
  // connection per request, closed after it.
  void UseOriginPool(OriginPool* pool) { exchange_.UseOriginPool(pool); }
  // With a queue: while no other forward runs, the copy of a small answer
  // relayed whole is stored on the queue's thread, which writes the outcome
  // lines and notes the copy with `care` (may be null); stored() is false
  // then. Null (the default): every copy is stored here.
  void StoreBehind(StoreQueue* queue, CacheCare* care) {
    storeQueue_ = queue;
    care_ = care;
  }
  // Whether other requests are being served besides this one (the default:
  // none that the caller knows of); only a forward that runs alone looks
  // for its answer awake and stores behind it (see ForwardToServer).
  void OthersServed(bool others) { othersServed_ = others; }
  // Inside an intercepted connection: see OriginExchange::UseInterceptedOrigin.
  void UseInterceptedOrigin(InterceptedOrigin* origin) { exchange_.UseInterceptedOrigin(origin); }
  // After a 101 to an upgrade: how the request's record is taken over by
  // the relay (see UpgradeRelay::HandOver); empty, it is finished as the
  // request ends.
  void HandOverRecordOnUpgrade(UpgradeRelay::HandOver handOver) {
    upgradeHandOver_ = std::move(handOver);
  }

 private:
  // Whether the server connection may carry the next request after this answer.
  enum class ServerConnection { kClose, kKeep };
  // The copy of this answer in the cache.
  enum class CopyStore {
    kNone,     // none is being written
    kWriting,  // the copy's files are being written
    kStored,   // published into the main cache directory, or its header refreshed by a 304
  };

  void DoLoop();
  ForwardState DoExchange();
  ForwardState DoDeliverHeader();
  ForwardState DoServeValidated();
  ForwardState DoJudgeResume();
  ForwardState DoRelayBody();
  ForwardState DoPrepareResume();
  // The one way back to kExchange: the request once more on a new
  // connection (kSentAgain), or a range request for the bytes after the
  // delivered ones (kResume), which ends the forward when the attempts are
  // used up.
  ForwardState NextAttempt(ExchangeAttempt next);
  // The one way out: publishes or drops the stored copy and writes the
  // outcome lines.
  bool Finalize();
  // Puts the copy of a complete answer in place (`keep`) or drops it; with
  // `startsNow` the deferred store is made here, after the browser's answer
  // ended. true when a copy was published.
  bool PublishCopy(bool keep, bool startsNow);
  // Gives the pending whole store to the store queue with `publishing`;
  // false (`publishing` kept) when there is none or it refused.
  bool HandStoreOver(std::unique_ptr<PublishWait::Running>& publishing);
  // Finalize for an answer from the confirmed stored copy.
  bool FinalizeConfirmedCopy();
  // With ServeStaleOnError: the server could not be reached, refused, said
  // nothing before its time-out, or answered 5xx (`outcome`), and the
  // stored copy goes to the browser instead. False (nothing sent) when the
  // setting is off, the request is not one a copy answers, or there is no
  // usable copy.
  bool ServeCopyOnError(ExchangeOutcome outcome);
  bool FinalizeStaleCopy();

  // The error page and the line of an attempt that brought no answer.
  void NameFailure(ExchangeOutcome outcome);
  // The page and line of an intercepted server's TLS failure: its
  // certificate failed the check (`untrusted`), or the handshake did.
  void NameTlsFailure(bool untrusted);
  // After a 101 to an upgrade: both connections relayed as they are.
  ForwardState RelayUpgraded();
  // After a complete answer: the server connection back into the pool, or
  // closed.
  void KeepServerConnection();
  // Ends the transaction in the middle of an answer whose header could not
  // reach the browser.
  ForwardState HeaderUndelivered();
  // The length of the header to store, put in `io` (the raw block, or the
  // block less its dropped Content-Length), or -1 when the answer is not
  // stored.
  int StoredHeaderLength(char* io) const;
  // A small body that has arrived whole already: its header is sent with
  // MSG_MORE, so that header and body leave in one segment when the body's
  // send follows at once (one wake-up of the browser instead of two).
  [[nodiscard]] bool BodyFollowsAtOnce() const;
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
  StoredValidation& validation_;
  AccessRecord& record_;
  UpgradeRelay::HandOver upgradeHandOver_;
  OriginExchange exchange_;
  BodyRelay relay_;

  ForwardState next_ = ForwardState::kExchange;
  ExchangeAttempt attempt_ = ExchangeAttempt::kFirst;
  ForwardEnd end_ = ForwardEnd::kNetworkAnswer;
  RelayResult relayResult_ = RelayResult::kFailed;
  StoredCopyResult copyResult_ = StoredCopyResult::kNotSent;
  CopyStore store_ = CopyStore::kNone;
  ServerConnection serverConnection_ = ServerConnection::kClose;
  int resumeCount_ = 0;
  ResumePlan plan_;
  std::int64_t expectedLength_ = 0;
  std::int64_t totalRelayed_ = 0;
  ResumeValidators validators_;
  // The publish of the copy, marked from before a small whole answer's last
  // bytes go to the browser (DoDeliverHeader) until Finalize takes it.
  std::unique_ptr<PublishWait::Running> publishing_;
  // No other forward ran when this one began, nor was another request
  // served (see ForwardToServer).
  bool lightLoad_ = false;
  bool othersServed_ = false;
  StoreQueue* storeQueue_ = nullptr;
  CacheCare* care_ = nullptr;
};

}  // namespace korvane
