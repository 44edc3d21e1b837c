#pragma once
// What a worker does with one browser connection: admission, reading the
// request, the deny list, the cache decision, the offline and only-if-cached
// refusals, URL conversion and forwarding with resume.
//
// A RequestProcessor is made on the worker's own thread for one connection and
// uses only that worker's members (`clientSocket`, `serverSocket`, `ioBuffer`,
// `serverHost`, `serverPort`, `clientAddress`) plus the shared settings, log
// file and log view. Nothing in it is shared with another thread; a stop from
// the GUI thread aborts the worker's sockets and every step then unwinds along
// its failure branch.

#include <cstdint>
#include <string>

#include "core/RequestHandler.h"
#include "proxy/ResumePlan.h"
#include "proxy/ResumeValidators.h"

class ProxyWorker;
class ProxyService;
class ProxySettings;
class HttpRequest;
class HttpResponse;
class CacheEntry;
class CacheFile;

// Outcome of RelayResponseBody.
enum RelayResult : int {
  kRelayFailed = 1,       // the browser side failed, or the cache write failed
  kRelayComplete = 2,     // every byte asked for reached the browser (and the cache)
  kRelayServerEnded = 3,  // the server side ended early (closed, error, time-out, abort)
};

// Outcome of ServeStoredCopy.
enum StoredCopyResult : int {
  kStoredCopyNotSent = 0,     // nothing was sent: go to the network
  kStoredCopySendFailed = 1,  // sending started but failed
  kStoredCopySent = 2,        // the stored copy was sent
};

class RequestProcessor {
 public:
  // Uses `service` for its settings and log file lines.
  RequestProcessor(ProxyWorker& worker, ProxyService& service);
  RequestProcessor(const RequestProcessor&) = delete;
  RequestProcessor& operator=(const RequestProcessor&) = delete;

  // The handler the pool runs per connection: one RequestProcessor over
  // GetProxyService(), then ServeRequest.
  static int Serve(ProxyWorker& worker);
  // The same over another service (tests run their own).
  static RequestHandler HandlerFor(ProxyService& service);

  // The whole pipeline for one connection. 0 when it stopped before reading a
  // request or when delivering the response header failed, else 1.
  int ServeRequest();

  // Reads the peer address into `clientAddress` and matches it. true: go on;
  // false: refused, the error page and the log lines are done.
  bool AdmitClient();

  // 1: answered (from the cache or with an error page); 0: go to the network.
  int DecideFromCache(HttpRequest& request, CacheEntry& entry, CacheFile& file,
                      const std::string& extension);
  // A StoredCopyResult.
  int ServeStoredCopy(HttpRequest& request, CacheEntry& entry, CacheFile& file);

  // Connects, sends the request, relays the answer while storing it, resumes
  // after a break. 0 only when the response header could not be delivered to
  // the browser, else 1.
  int ForwardToServer(HttpRequest& request, HttpResponse& response, CacheEntry& entry,
                      CacheFile& file, const std::string& target);
  // 1 sent (length 0 sends nothing), 0 failed. A negative length reads until
  // the browser closes, or with `chunked` until the last chunk and its
  // trailer have gone by (a close before the last chunk fails).
  int ForwardRequestBody(std::int64_t length, bool chunked = false);
  // A RelayResult; `relayed` receives the bytes delivered to the browser.
  // length -1 relays until the server closes. `cacheFile` may be null.
  int RelayResponseBody(std::int64_t length, std::int64_t& relayed, CacheFile* cacheFile);
  // 1 done, 0 failed. count -1 reads until the server closes; 0 reads nothing.
  int DiscardServerBytes(std::int64_t count);

  // Judges the answer to a "Range: bytes=<totalRelayed>-" request. 1 relay as
  // `plan` says; 0 give up (the log view line is written, except for a full
  // answer refused because HttpRetry is off).
  // With `validators`, an answer carrying another ETag or Last-Modified than
  // the first response is refused too.
  int JudgeResumeResponse(HttpResponse& answer, std::int64_t totalRelayed, ResumePlan& plan,
                          const ResumeValidators* validators = nullptr);
  // Reads and consumes the preamble and first part header of a multipart
  // answer, adding the part's field lines to `answer`. `consumed` receives the
  // body bytes taken off the connection. false when the boundary or the part
  // header cannot be found within Timeout, or the connection fails.
  bool ReadFirstRangePart(HttpResponse& answer, const std::string& contentType,
                          std::int64_t& consumed);

 private:
  // Sends an error page unless part of an answer already reached the browser
  // (a page then would be taken for body bytes).
  void SendError(int code, const std::string& message);
  void SendError(int code, const char* message);

  ProxyWorker& worker_;
  ProxyService& service_;
  ProxySettings& settings_;
  // Set once any byte of an answer (a stored copy, a forwarded header) has
  // gone to the browser.
  bool answerStarted_ = false;
  // Set when the forwarded answer is framed by chunked transfer coding and
  // has no Content-Length; the relay then ends at the last chunk.
  bool chunkedBody_ = false;
  // Whether the relay's last byte is the last of the whole answer (not so for
  // a resumed part that stops short): the browser's side is ended there.
  bool endsAnswer_ = true;

  // A store the forwarded answer may go into, started only when its first
  // body bytes have reached the browser (a small answer does not wait for
  // the files to be made). `header` is the raw header block in the worker's
  // I/O buffer, which nothing overwrites before the store starts.
  struct DeferredStore {
    bool pending = false;
    const char* header = nullptr;
    std::size_t headerLength = 0;
    CacheEntry* entry = nullptr;
    CacheFile* file = nullptr;
    bool started = false;
  };
  // Starts the deferred store if one is pending; its file, or nullptr.
  CacheFile* StartDeferredStore();
  DeferredStore deferredStore_;
};
