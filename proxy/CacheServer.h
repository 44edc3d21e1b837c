#pragma once
// The cache decision for one request, and the serving of a stored copy.
//
// One object per request, on the worker's thread; it uses the worker's
// `clientSocket`, the shared settings and the service's log file.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "cache/CacheEntry.h"

namespace korvane {

class ProxyWorker;
class ProxyService;
class ProxySettings;
class HttpRequest;
class HttpResponse;
class HeaderText;
class CacheFile;
class BrowserAnswer;
class ByteRangeAnswer;
class ByteStream;
struct StoredValidation;

// Outcome of ServeStoredCopy.
enum class StoredCopyResult {
  kNotSent,          // nothing was sent: go to the network
  kSendFailed,       // sending started but failed
  kSent,             // the stored copy (or the part of it asked for) was sent
  kNotModifiedSent,  // the browser's own conditional matched: a 304 was sent
};

struct AccessRecord;
enum class AccessResult : int;

// What ServeStoredCopy or ServeValidatedCopy sent, for the request's record.
struct ServedCopy {
  int directory = -1;       // the cache directory the copy came from (0: the main one); -1: none
  bool complete = false;    // the answer from the copy (whole, part or 304) reached the browser
  int status = 0;           // the status sent, once the header went out; 0 before
  std::int64_t bytes = 0;   // header and body bytes sent
  std::string contentType;  // the stored Content-Type value, empty when it has none

  // The header went out and the rest did not: the answer broke off.
  [[nodiscard]] bool broke() const { return status != 0 && !complete; }
  // Writes this answer into the access-log `record`: `result` once its header
  // went out, whether it broke off, the status, bytes and Content-Type.
  void Describe(AccessRecord& record, AccessResult result) const;
};

class CacheServer {
 public:
  CacheServer(ProxyWorker& worker, ProxyService& service, BrowserAnswer& answer);
  CacheServer(const CacheServer&) = delete;
  CacheServer& operator=(const CacheServer&) = delete;

  // true: answered (from the cache or with an error page); false: go to the
  // network. With `validation` given and `Conditional` on, a copy that may be
  // sent only after the server confirmed it is described there.
  bool DecideFromCache(HttpRequest& request, CacheEntry& entry, CacheFile& file,
                       const std::string& extension, StoredValidation* validation = nullptr);
  StoredCopyResult ServeStoredCopy(HttpRequest& request, CacheEntry& entry, CacheFile& file,
                                   StoredValidation* validation = nullptr);
  // The server answered 304 to the validators of `validation`'s copy:
  // sends the copy held in `file` with the refreshed `header` (as a stored
  // copy is sent: in part for a Range, a 304 for a matching conditional).
  // kNotSent when the header does not parse or the copy cannot be read;
  // the caller names the outcome.
  StoredCopyResult ServeValidatedCopy(const HttpRequest& request, CacheFile& file,
                                      const StoredValidation& validation, std::string_view header);
  // The stored copy as it is, its freshness not judged (the origin could
  // not be reached or failed): sent with its Age like any copy, after the
  // Vary rules. kNotSent when there is none.
  StoredCopyResult ServeCopyAsItIs(const HttpRequest& request, CacheEntry& entry,
                                   CacheFile& file);
  // What the last ServeStoredCopy or ServeValidatedCopy sent.
  const ServedCopy& served() const { return served_; }

 private:
  // Whether the settings and the request let the cache answer at all; the
  // reason for going to the network is shown when not.
  bool CacheMayAnswer(const HttpRequest& request, const CacheEntry& entry,
                      const std::string& extension);
  // Finds `entry`'s stored copy (the main directory's looked at as `look`
  // says) and opens its header file with its data file: the directory it
  // is in, or -1 after the reason was shown ("not found" only with
  // `showMissing`).
  int OpenStoredCopy(CacheEntry& entry, CacheFile& file, CacheEntry::MainLook look,
                     bool showMissing);
  // The main directory's copy that the index knows (entry.indexedCopy),
  // opened as a pair without a look first; false (nothing held) when that
  // open fails.
  bool OpenIndexedCopy(CacheEntry& entry, CacheFile& file);
  // Reads and parses the header (OpenStoredCopy opened it) of stored copy
  // `k` into `stored` and checks that its Vary selects it for `request`; the
  // header's length in `buffer`, or -1 after the reason was shown (the
  // network answers).
  int ReadStoredHeader(const HttpRequest& request, int k, CacheFile& file, HttpResponse& stored,
                       char* buffer, int capacity);
  // The freshness judgement: true to send the copy; false to go to the
  // network (the reason shown, and `validation` filled when the copy waits
  // for the server's word).
  bool MaySendNow(const HttpRequest& request, const HttpResponse& stored, std::string_view raw,
                  const CacheFile& file, int k, const std::string& dataPath,
                  std::time_t storedAt, StoredValidation* validation);
  // Sends the copy with the header `raw` (parsed in `stored`) aged by `age`
  // seconds (-1: unknown), as the request asks for it.
  StoredCopyResult SendCopy(const HttpRequest& request, std::string_view raw,
                            HttpResponse& stored, long long age, CacheFile& file,
                            const std::string& dataPath);
  StoredCopyResult SendNotModified(const HeaderText& raw, long long age);
  StoredCopyResult SendRange(const HttpRequest& request, const ByteRangeAnswer& range,
                             const HeaderText& raw, long long age, CacheFile& file);
  // The whole copy: the stored header with its Age, then the data file.
  StoredCopyResult SendWholeCopy(const HttpRequest& request, HttpResponse& stored,
                                 long long age, CacheFile& file, const std::string& dataPath);
  // Sends the header prepared at the start of `buffer` (`capacity` bytes)
  // and the data file's body.
  StoredCopyResult SendStoredCopy(const HttpRequest& request, const HttpResponse& stored,
                                  CacheFile& file, const std::string& dataPath, char* buffer,
                                  int capacity, int headerBytes);
  // A body of `length` bytes read into `buffer` behind the header and sent
  // with it.
  StoredCopyResult SendSmallCopy(ByteStream& client, CacheFile& file, char* buffer,
                                 int headerBytes, int length);
  // The header, then the body from the file inside the system.
  StoredCopyResult SendLargeCopy(ByteStream& client, CacheFile& file, const char* header,
                                 int headerBytes, long long length);
  // The answer broke off: the connection ends.
  StoredCopyResult SendFailed();
  // The whole answer went; a connection that is not kept is ended.
  StoredCopyResult CopySent();
  // An answer's header (status line first) went to the browser.
  void NoteHeaderSent(std::string_view header);
  // Starts the record of a copy from `directory` with the header `stored`.
  void BeginServed(int directory, const HttpResponse& stored);

  ProxyWorker& worker_;
  ProxyService& service_;
  ProxySettings& settings_;
  BrowserAnswer& answer_;
  ServedCopy served_;
};

}  // namespace korvane
