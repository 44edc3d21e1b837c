#pragma once
// The cache decision for one request, and the serving of a stored copy.
//
// One object per request, on the worker's thread; it uses the worker's
// `clientSocket`, the shared settings and the service's log file.

#include <cstdint>
#include <string>

class ProxyWorker;
class ProxyService;
class ProxySettings;
class HttpRequest;
class HttpResponse;
class CacheEntry;
class CacheFile;
class BrowserAnswer;

// Outcome of ServeStoredCopy.
enum class StoredCopyResult {
  kNotSent,     // nothing was sent: go to the network
  kSendFailed,  // sending started but failed
  kSent,        // the stored copy was sent
};

// What ServeStoredCopy sent, for the request's record.
struct ServedCopy {
  int directory = -1;       // the cache directory the copy came from (0: the main one); -1: none
  bool complete = false;    // the whole stored copy reached the browser
  int status = 0;           // the stored status, once its header went out; 0 before
  std::int64_t bytes = 0;   // header and body bytes sent
  std::string contentType;  // the stored Content-Type value, empty when it has none
};

class CacheServer {
 public:
  CacheServer(ProxyWorker& worker, ProxyService& service, BrowserAnswer& answer);
  CacheServer(const CacheServer&) = delete;
  CacheServer& operator=(const CacheServer&) = delete;

  // true: answered (from the cache or with an error page); false: go to the
  // network.
  bool DecideFromCache(HttpRequest& request, CacheEntry& entry, CacheFile& file,
                       const std::string& extension);
  StoredCopyResult ServeStoredCopy(HttpRequest& request, CacheEntry& entry, CacheFile& file);
  // What the last ServeStoredCopy sent.
  const ServedCopy& served() const { return served_; }

 private:
  // Whether the settings and the request let the cache answer at all; the
  // reason for going to the network is shown when not.
  bool CacheMayAnswer(const HttpRequest& request, const std::string& extension);
  // Reads the header of `entry`'s stored copy `k`, checks its freshness, ages
  // it and serialises it into `buffer`; its length, or -1 after the reason
  // was shown (the network then answers).
  int PrepareStoredHeader(HttpRequest& request, CacheEntry& entry, int k, CacheFile& file,
                          HttpResponse& stored, char* buffer, int capacity);
  // Sends the prepared header and the data file's body.
  StoredCopyResult SendStoredCopy(const HttpRequest& request, const HttpResponse& stored,
                                  CacheFile& file, const std::string& dataPath,
                                  const char* header, int headerBytes);
  // The stored header went out: its status, size and content type.
  void NoteHeaderSent(const HttpResponse& stored, int headerBytes);

  ProxyWorker& worker_;
  ProxyService& service_;
  ProxySettings& settings_;
  BrowserAnswer& answer_;
  ServedCopy served_;
};
