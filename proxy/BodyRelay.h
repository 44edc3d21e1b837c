#pragma once
// Moving body bytes between the worker's two connections: the request body
// to the server, the answer's body to the browser (and into the cache file),
// and bytes of the server's answer that are read and dropped.
//
// One object per forwarded request, on the worker's thread; it uses only the
// worker's two streams (ProxyWorker::browser and origin), and moves bytes
// inside the system (splice) only when both are plain sockets. Not thread
// safe.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cache/CacheStore.h"

namespace korvane {

class ProxyWorker;
class CacheEntry;
class CacheFile;
class HttpMessage;

// Outcome of RelayResponseBody.
enum class RelayResult {
  kFailed = 1,       // the browser side failed, or the cache write failed
  kComplete = 2,     // every byte asked for reached the browser (and the cache)
  kServerEnded = 3,  // the server side ended early (closed, error, time-out, abort)
};

class BodyRelay {
 public:
  explicit BodyRelay(ProxyWorker& worker) : worker_(worker) {}
  BodyRelay(const BodyRelay&) = delete;
  BodyRelay& operator=(const BodyRelay&) = delete;

  // true sent (length 0 sends nothing), false failed. A negative length reads
  // until the browser closes, or with `chunked` until the last chunk and its
  // trailer have gone by (a close before the last chunk fails). A block in
  // which the chunked framing breaks is not sent (false, and
  // requestFramingBroken() says so).
  bool ForwardRequestBody(std::int64_t length, bool chunked = false);
  // Reads and drops the browser's request body (`length` bytes, or with
  // `chunked` up to its last chunk and trailer), so that the connection's
  // next request begins where the browser's does. false when the body is
  // longer than `limit`, its framing breaks, or the browser fails: the
  // connection must end then.
  bool DiscardRequestBody(std::int64_t length, bool chunked, std::int64_t limit);
  // The last ForwardRequestBody found the chunked framing broken.
  bool requestFramingBroken() const { return requestFramingBroken_; }
  // A RelayResult; `relayed` receives the bytes delivered to the browser.
  // length -1 relays until the server closes. `cacheFile` may be null; a
  // deferred store starts once the first bytes reached the browser, unless
  // the whole body came in that first block: the store then stays pending
  // with it until the forward has ended the browser's answer, so a browser
  // that closes does not wait for the files to be made.
  RelayResult RelayResponseBody(std::int64_t length, std::int64_t& relayed, CacheFile* cacheFile);
  // true done, false failed. count -1 reads until the server closes; 0 reads
  // nothing.
  bool DiscardServerBytes(std::int64_t count);

  // The answer is framed by chunked transfer coding and has no
  // Content-Length: the relay then ends at the last chunk.
  void SetChunkedBody(bool chunked) { chunkedBody_ = chunked; }
  bool chunkedBody() const { return chunkedBody_; }
  // Whether a cache write failed in any relay of this transfer: from then on
  // nothing more is written, and the copy, missing bytes, is never published
  // (a resume that completes does not make it whole).
  bool cacheFailed() const { return cacheFailed_; }

  // A store the forwarded answer may go into, started only when its first
  // body bytes have reached the browser (a small answer does not wait for the
  // files to be made). `header` is the raw header block in the worker's I/O
  // buffer, which nothing overwrites before the store starts. `request` is
  // the browser's request: the values of the fields a Vary answer names are
  // stored with the copy.
  void DeferStore(const char* header, std::size_t headerLength, CacheEntry& entry,
                  CacheFile& file, const HttpMessage& request);
  // Starts the deferred store if one is pending, and writes into it the body
  // that came whole in its first block (see RelayResponseBody); its file, or
  // nullptr (also when that write failed: cacheFailed() says so).
  CacheFile* StartDeferredStore();
  // Stores the deferred answer at once when its body came whole in its first
  // block, or had none (StoreWholeCopy); kTakeNamedWay when it must go
  // through StartDeferredStore instead (it is still pending then).
  WholeStore StoreDeferredWhole();
  bool storePending() const { return deferredStore_.pending; }
  // While a deferred store is pending after a complete relay: its header
  // block and the body that came whole (views into the worker's buffers,
  // good until the next request reads into them).
  [[nodiscard]] std::string_view pendingHeader() const {
    return {deferredStore_.header, deferredStore_.headerLength};
  }
  [[nodiscard]] std::string_view pendingBody() const {
    return {deferredStore_.body, deferredStore_.bodyLength};
  }
  bool storeStarted() const { return deferredStore_.started; }
  // Forgets the deferred store (started or not).
  void ClearDeferredStore() { deferredStore_ = DeferredStore{}; }

 private:
  struct DeferredStore {
    bool pending = false;
    const char* header = nullptr;
    std::size_t headerLength = 0;
    CacheEntry* entry = nullptr;
    CacheFile* file = nullptr;
    const HttpMessage* request = nullptr;
    bool started = false;
    // A body that came whole in its first block, left in the worker's body
    // buffer (nothing overwrites it before the store starts).
    const char* body = nullptr;
    std::size_t bodyLength = 0;
  };

  // The relay through pipes for large bodies; false when no pipes could be
  // had and nothing was moved (the buffer relay then takes over).
  bool RelayInsideSystem(std::int64_t length, std::int64_t& relayed, CacheFile*& cacheFile,
                         bool& cacheOk, RelayResult& result);
  // The relay through a buffer in this process.
  RelayResult RelayThroughBuffer(std::int64_t length, std::int64_t& relayed, CacheFile* cacheFile,
                                 bool& cacheOk);

  ProxyWorker& worker_;
  bool chunkedBody_ = false;
  bool cacheFailed_ = false;
  bool requestFramingBroken_ = false;
  DeferredStore deferredStore_;
};

}  // namespace korvane
