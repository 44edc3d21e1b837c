#include "proxy/BodyRelay.h"

#include <algorithm>
#include <string_view>

#include "cache/CacheFile.h"
#include "cache/CacheStore.h"
#include "net/NetSocket.h"
#include "core/ProxyWorker.h"
#include "net/SendWhole.h"
#include "http/ChunkedBodyEnd.h"
#include "net/SocketTransfer.h"

namespace korvane {

namespace {

// The size of the next block: what is left of `length`, at most one block;
// a whole block while reading until close.
int NextBlock(std::int64_t length, std::int64_t done) {
  return length < 0 ? kBodyBlockSize
                    : static_cast<int>(std::min<std::int64_t>(length - done, kBodyBlockSize));
}

// Takes `count` bytes that a peek has shown off the connection into `io`.
bool TakeExactly(ByteStream& socket, char* io, int count) {
  for (int taken = 0; taken < count;) {
    const int r = socket.Receive(io + taken, count - taken);
    if (r < 1) return false;
    taken += r;
  }
  return true;
}

}  // namespace

bool BodyRelay::ForwardRequestBody(std::int64_t length, bool chunked) {
  requestFramingBroken_ = false;
  if (length == 0) return true;
  ByteStream& client = worker_.browser();
  ByteStream& server = worker_.origin();
  char* const io = worker_.bodyBuffer();
  ChunkedBodyEnd chunks;
  const bool framed = chunked && length < 0;
  std::int64_t sent = 0;
  while (length < 0 || sent < length) {
    // A chunked body is looked at before it is taken: bytes after its end
    // (the browser's next request) stay on the connection.
    int got = client.Receive(io, NextBlock(length, sent), framed ? kReceivePeek : 0);
    // A close before the last chunk cuts a chunked body short.
    if (got == 0 && length < 0) return !(framed && !chunks.lastChunkSeen());
    if (got < 1) return false;
    if (framed) {
      got = static_cast<int>(chunks.Feed(io, static_cast<std::size_t>(got)));
      // Bytes that break the framing go nowhere: the server would read
      // them otherwise than we do.
      if (chunks.invalid()) {
        requestFramingBroken_ = true;
        return false;
      }
      if (!TakeExactly(client, io, got)) return false;
    }
    if (!SendWhole(server, io, got, &client)) return false;
    sent += got;
    if (framed && chunks.done()) return true;
  }
  return true;
}

bool BodyRelay::DiscardRequestBody(std::int64_t length, bool chunked, std::int64_t limit) {
  ByteStream& client = worker_.browser();
  char* const io = worker_.bodyBuffer();
  if (!chunked) {
    if (length > limit) return false;
    for (std::int64_t got = 0; got < length;) {
      const int n = client.Receive(io, NextBlock(length, got));
      if (n < 1) return false;
      got += n;
    }
    return true;
  }
  ChunkedBodyEnd chunks;
  for (std::int64_t got = 0; got <= limit;) {
    // Looked at before it is taken: the next request stays on the connection.
    const int seen = client.Receive(io, kBodyBlockSize, kReceivePeek);
    if (seen < 1) return false;
    const int body = static_cast<int>(chunks.Feed(io, static_cast<std::size_t>(seen)));
    if (chunks.invalid() || !TakeExactly(client, io, body)) return false;
    got += body;
    if (chunks.done()) return got <= limit;
  }
  return false;
}

void BodyRelay::DeferStore(const char* header, std::size_t headerLength, CacheEntry& entry,
                           CacheFile& file, const HttpMessage& request) {
  deferredStore_ = DeferredStore{true, header, headerLength, &entry, &file, &request, false};
}

CacheFile* BodyRelay::StartDeferredStore() {
  DeferredStore& d = deferredStore_;
  if (!d.pending) return nullptr;
  d.pending = false;
  d.started = StartStoring(d.header, d.headerLength, *d.entry, *d.file, d.request);
  if (!d.started) return nullptr;
  if (d.bodyLength > 0 && !d.file->WriteBlock(d.body, d.bodyLength)) {
    cacheFailed_ = true;
    return nullptr;
  }
  return d.file->OpenedFile();
}

WholeStore BodyRelay::StoreDeferredWhole() {
  DeferredStore& d = deferredStore_;
  if (!d.pending) return WholeStore::kNotStored;
  const WholeStore result = StoreWholeCopy(std::string_view(d.header, d.headerLength),
                                           std::string_view(d.body, d.bodyLength), *d.entry);
  if (result != WholeStore::kTakeNamedWay) d.pending = false;
  return result;
}

RelayResult BodyRelay::RelayResponseBody(std::int64_t length, std::int64_t& relayed,
                                         CacheFile* cacheFile) {
  relayed = 0;
  if (length == 0) return RelayResult::kComplete;
  bool cacheOk = !cacheFailed_;
  RelayResult result = RelayResult::kFailed;
  // A large body, or one that ends with the server's close, moves inside the
  // system. A chunked body is read here: its framing says where it ends.
  // Only bytes that need no stream of their own may (plain sockets both ways).
  const bool insideSystem = !chunkedBody_ && (length < 0 || length >= kPipeRelayMinimum) &&
                            worker_.browser().IsPlain() && worker_.origin().IsPlain() &&
                            RelayInsideSystem(length, relayed, cacheFile, cacheOk, result);
  if (!insideSystem) result = RelayThroughBuffer(length, relayed, cacheFile, cacheOk);
  if (!cacheOk) cacheFailed_ = true;
  return result;
}

bool BodyRelay::RelayInsideSystem(std::int64_t length, std::int64_t& relayed,
                                  CacheFile*& cacheFile, bool& cacheOk, RelayResult& result) {
  if (cacheFile == nullptr) cacheFile = StartDeferredStore();
  long long moved = 0;
  int fileFd = -1;
  if (cacheFile != nullptr) {
    fileFd = cacheFile->Descriptor();
    cacheOk = cacheOk && fileFd >= 0;  // a file that is not open takes no write
  }
  const PipeRelayEnd end = RelayThroughPipes(*worker_.origin().Plain(), *worker_.browser().Plain(),
                                             fileFd, length, moved, cacheOk);
  relayed = moved;
  switch (end) {
    case PipeRelayEnd::kComplete:
      result = cacheOk ? RelayResult::kComplete : RelayResult::kFailed;
      return true;
    case PipeRelayEnd::kServerEnded:
      result = RelayResult::kServerEnded;
      return true;
    case PipeRelayEnd::kClientFailed:
      result = RelayResult::kFailed;
      return true;
    case PipeRelayEnd::kUnavailable:
      break;
  }
  return false;
}

RelayResult BodyRelay::RelayThroughBuffer(std::int64_t length, std::int64_t& relayed,
                                          CacheFile* cacheFile, bool& cacheOk) {
  ByteStream& client = worker_.browser();
  ByteStream& server = worker_.origin();
  char* const io = worker_.bodyBuffer();
  ChunkedBodyEnd chunks;
  while (length < 0 || relayed < length) {
    int got = server.Receive(io, NextBlock(length, relayed), 0, &client);
    if (got == 0 && length < 0) {
      // A close before the last chunk cuts a chunked body short.
      if (chunkedBody_ && !chunks.lastChunkSeen() && !chunks.invalid()) return RelayResult::kServerEnded;
      break;
    }
    if (got < 1) return RelayResult::kServerEnded;
    bool bodyEnded = false;
    if (chunkedBody_ && length < 0) {
      got = static_cast<int>(chunks.Feed(io, static_cast<std::size_t>(got)));
      bodyEnded = chunks.done();
    }
    if (!SendWhole(client, io, got)) return RelayResult::kFailed;
    relayed += got;
    // The browser's side is ended by the forward once the copy is published,
    // so that a request that follows the answer at once finds the copy.
    if (relayed == length) bodyEnded = true;
    if (cacheFile == nullptr && bodyEnded && relayed == got && deferredStore_.pending) {
      deferredStore_.body = io;
      deferredStore_.bodyLength = static_cast<std::size_t>(got);
      break;
    }
    if (cacheFile == nullptr) cacheFile = StartDeferredStore();
    if (cacheFile != nullptr && cacheOk && !cacheFile->WriteBlock(io, static_cast<std::size_t>(got)))
      cacheOk = false;
    if (bodyEnded) break;
  }
  return cacheOk ? RelayResult::kComplete : RelayResult::kFailed;
}

bool BodyRelay::DiscardServerBytes(std::int64_t count) {
  if (count == 0) return true;
  ByteStream& server = worker_.origin();
  char* const io = worker_.bodyBuffer();
  std::int64_t got = 0;
  while (count < 0 || got < count) {
    const int n = server.Receive(io, NextBlock(count, got));
    if (n == 0) return count < 0;
    if (n < 0) return false;
    got += n;
  }
  return true;
}

}  // namespace korvane
