// Forwarding a request to the origin server or the upstream proxy and
// relaying the answer, with resume after a break.
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "cache/CacheEntry.h"
#include "cache/CacheFile.h"
#include "cache/CacheStore.h"
#include "config/ProxySettings.h"
#include "core/NetSocket.h"
#include "core/ProxyService.h"
#include "core/ProxyWorker.h"
#include "http/HtmlEscape.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "log/LogView.h"
#include "proxy/ChunkedBodyEnd.h"
#include "proxy/RequestProcessor.h"
#include "proxy/SocketTransfer.h"

namespace {

constexpr const char kResumeSuffix[] = ", In an attempt to 'RESUME' download";

bool ContainsNoCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < needle.size() &&
           std::tolower(static_cast<unsigned char>(text[i + j])) ==
               std::tolower(static_cast<unsigned char>(needle[j])))
      ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

// An interim answer: a 1xx status other than 101, which would switch the
// connection to another protocol and is relayed like a final answer.
bool IsInterim(const HttpResponse& response) {
  const std::string_view code = response.statusCode();
  return code.size() == 3 && code[0] == '1' && code != "101";
}

// Whether the answer to `request` carries a body at all: never for HEAD,
// for 204 and 304, whatever Content-Length says.
bool HasNoBody(const HttpRequest& request, const HttpResponse& response) {
  const std::string_view code = response.statusCode();
  return request.method() == "HEAD" || code == "204" || code == "304";
}

// The body is framed by chunked transfer coding (and has no Content-Length,
// which would take precedence).
bool IsChunked(const HttpMessage& message) {
  std::string_view coding;
  return !message.hasContentLength() &&
         message.FindFieldValue("transfer-encoding", coding) >= 0 &&
         ContainsNoCase(coding, "chunked");
}

// The browser asked to hear "100 Continue" before it sends its body.
bool ExpectsContinue(const HttpRequest& request) {
  std::string_view expect;
  return request.FindFieldValue("expect", expect) >= 0 && ContainsNoCase(expect, "100-continue");
}

// Waits (at most the sockets' Timeout) until the server or the browser has
// something to say. true when the server spoke first: its interim answer
// must reach the browser before the browser sends the body it holds back.
bool ServerSpeaksFirst(NetSocket& client, NetSocket& server) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(NetSocket::TimeoutSeconds());
  const auto slice = NetSocket::WaitSlice();
  while (!client.IsAborted() && !server.IsAborted()) {
    pollfd p[2] = {{client.handle(), POLLIN, 0}, {server.handle(), POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    const int r = ::poll(p, 2, static_cast<int>(std::min(left, slice).count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) continue;
    if (p[1].revents != 0) return true;
    return false;  // the browser sends its body (or went away) first
  }
  return false;
}

// Sets `name: value` on the request: the first such field's value is
// replaced, or the line is appended.
void SetRequestField(HttpRequest& request, std::string_view name, const std::string& value) {
  const int index = request.FindField(name);
  if (index >= 0) {
    request.SetFieldValue(index, value);
  } else {
    request.AddField(std::string(name) + ": " + value);
  }
}

}  // namespace

int RequestProcessor::ForwardToServer(HttpRequest& request, HttpResponse& response,
                                      CacheEntry& entry, CacheFile& file,
                                      const std::string& target) {
  NetSocket& client = worker_.clientSocket;
  NetSocket& server = worker_.serverSocket;
  char* const io = worker_.ioBuffer.data();

  int relayResult = kRelayFailed;
  bool storeToCache = false;
  int resumeCount = 0;
  ResumePlan plan;
  std::int64_t expectedLength = 0;
  std::int64_t relayedNow = 0;
  std::int64_t totalRelayed = 0;
  ResumeValidators validators;
  chunkedBody_ = false;
  // Serialised header blocks on their way out.
  char out[ProxyWorker::kBufferSize];

  for (;;) {
    const char* suffix = resumeCount > 0 ? kResumeSuffix : "";
    server.Close();

    if (settings_.GetUseProxy()) {
      const std::string proxyAddr = settings_.GetProxyAddr();
      const int proxyPort = std::atoi(settings_.GetProxyPort().c_str());
      if (!server.Connect(proxyAddr, static_cast<std::uint16_t>(proxyPort))) {
        SendError(504, "Cannot connect to upper proxy server <STRONG>" + HtmlEscape(proxyAddr) +
                           "</STRONG>.");
        ShowLine("-- Can not connect to upper proxy server [%s]%s.\r\n", proxyAddr.c_str(), suffix);
        break;
      }
    } else if (!server.Connect(worker_.serverHost, worker_.serverPort)) {
      SendError(504, "Cannot connect to server <STRONG>" + HtmlEscape(worker_.serverHost) +
                         "</STRONG>.");
      ShowLine("-- Can not connect to server [%s]%s.\r\n", worker_.serverHost.c_str(), suffix);
      break;
    }

    const int requestBytes = request.Serialize(out, sizeof out, target.c_str());
    if (requestBytes < 0 || !SendWhole(server, out, requestBytes, &client)) {
      SendError(502, "Can not send HTTP request header.");
      ShowLine("-- Can not send request header%s.\r\n", suffix);
      break;
    }

    // A chunked request body has no length to count; its framing tells
    // where it ends, since the browser keeps its side open for the answer.
    const bool chunkedRequest = IsChunked(request);
    const bool hasBody = chunkedRequest || request.contentLength() > 0;
    bool headerRead = false;
    // A browser that expects "100 Continue" holds its body back until the
    // interim answer comes (or its own wait runs out), so the server's first
    // answer is passed on before the body is read. A final answer given
    // before the body ends the exchange without it.
    bool answeredEarly = false;
    if (resumeCount == 0 && hasBody && ExpectsContinue(request) &&
        ServerSpeaksFirst(client, server)) {
      headerRead = response.ReadHeader(server, io, ProxyWorker::kBufferSize) == 1;
      if (headerRead && IsInterim(response)) {
        DumpHeader("-- Original response header. [%ld Bytes]\r\n", io, response.headerLength());
        if (!SendWhole(client, io, response.headerLength())) {
          ShowLine("-- Cannot send response header.\r\n");
          return 0;
        }
      } else {
        answeredEarly = true;
      }
    }
    if (!answeredEarly) {
      if (!ForwardRequestBody(chunkedRequest ? -1 : request.contentLength(), chunkedRequest)) {
        SendError(502, "Cannot send HTTP request body.");
        ShowLine("-- Can not send request body\r\n");
        break;
      }
      headerRead = response.ReadHeader(server, io, ProxyWorker::kBufferSize) == 1;
    }
    // An interim answer (100 Continue and the like) goes to the browser as
    // it came; the real answer follows it on the same connection. The
    // browser still waits for a final answer, so an error page may follow.
    while (headerRead && resumeCount == 0 && IsInterim(response)) {
      DumpHeader("-- Original response header. [%ld Bytes]\r\n", io, response.headerLength());
      if (!SendWhole(client, io, response.headerLength())) {
        ShowLine("-- Cannot send response header.\r\n");
        return 0;
      }
      headerRead = response.ReadHeader(server, io, ProxyWorker::kBufferSize) == 1;
    }
    if (!headerRead) {
      SendError(502, "Received defective HTTP response header, or response timeout.");
      ShowLine("-- Can not parse response header%s.\r\n", suffix);
      break;
    }

    if (resumeCount == 0) {
      DumpHeader("-- Original response header. [%ld Bytes]\r\n", io, response.headerLength());
      validators = ResumeValidators::Of(response);

      const int connection = response.FindField("connection");
      if (connection >= 0) {
        response.SetFieldValue(connection, "close");
      } else {
        response.AddField("Connection: close");
      }
      const int responseBytes = response.Serialize(out, sizeof out);
      answerStarted_ = true;
      if (responseBytes < 0 || !SendWhole(client, out, responseBytes)) {
        ShowLine("-- Cannot send response header.\r\n");
        return 0;
      }

      // The raw header stays in ioBuffer until the store starts: no other
      // header is read into it before then.
      if (response.mayBeStored() && request.mayBeStored()) {
        deferredStore_ = DeferredStore{true, io, static_cast<std::size_t>(response.headerLength()),
                                       &entry, &file, false};
      }

      if (HasNoBody(request, response)) {
        plan.relayLength = 0;
      } else {
        plan.relayLength = response.hasContentLength() ? response.contentLength() : -1;
      }
      chunkedBody_ = plan.relayLength < 0 && IsChunked(response);
      expectedLength = plan.relayLength;
      plan.skipBefore = 0;
      plan.skipAfter = 0;
    } else {
      DumpHeader("-- Original 'RESUME' response header. [%ld Bytes]\r\n", io,
                 response.headerLength());
      if (!JudgeResumeResponse(response, totalRelayed, plan, &validators)) break;
    }

    if (!DiscardServerBytes(plan.skipBefore)) {
      ShowLine("-- Disconnected from server while forwarding(%lld/%lld Bytes)\r\n",
               static_cast<long long>(totalRelayed), static_cast<long long>(expectedLength));
      break;
    }

    endsAnswer_ = expectedLength < 0 || totalRelayed + plan.relayLength >= expectedLength;
    relayResult = RelayResponseBody(plan.relayLength, relayedNow,
                                    storeToCache ? file.OpenedFile() : nullptr);
    totalRelayed += relayedNow;
    if (deferredStore_.started) storeToCache = true;
    // A break before any body byte: the store starts now, while the header
    // is still in ioBuffer, so that a resume can go on writing it.
    if (deferredStore_.pending && relayResult != kRelayComplete)
      storeToCache = StartDeferredStore() != nullptr;

    // A resume answer whose range stops short of the length the browser was
    // promised (a server that sends less than asked for) is continued like
    // a break: ending here would count a short body as complete.
    if (relayResult == kRelayComplete && resumeCount > 0 && expectedLength >= 0 &&
        totalRelayed < expectedLength) {
      relayResult = kRelayServerEnded;
    }

    if (relayResult == kRelayComplete) {
      if (!DiscardServerBytes(plan.skipAfter)) {
        ShowLine("-- Disconnected from server while forwarding(%lld/%lld Bytes)\r\n",
                 static_cast<long long>(totalRelayed), static_cast<long long>(expectedLength));
      }
      break;
    }
    if (relayResult != kRelayServerEnded) break;

    if (!settings_.GetResumeDownload()) {
      ShowLine("-- Disconnected from server while forwarding(%lld/%lld Bytes)\r\n",
               static_cast<long long>(totalRelayed), static_cast<long long>(expectedLength));
      break;
    }
    // A chunked body's byte count is not a position in the resource, and a
    // request body cannot be sent a second time: neither can be resumed.
    if (!request.rangesPossible() || !response.rangesPossible() || chunkedBody_ ||
        request.contentLength() > 0) {
      ShowLine("-- Can not use Byte-Range-Operation%s.\r\n", suffix);
      break;
    }
    if (!client.IsAlive()) {
      ShowLine("-- Disconnected by Web Browser%s.\r\n", suffix);
      break;
    }

    SetRequestField(request, "Range", "bytes=" + std::to_string(totalRelayed) + "-");
    // Only the version the browser already has part of may be continued.
    const std::string ifRange = validators.IfRangeValue();
    if (!ifRange.empty()) SetRequestField(request, "If-Range", ifRange);

    ++resumeCount;
    if (resumeCount > settings_.GetRetry()) break;
  }

  if (relayResult == kRelayComplete) {
    EndAnswer(client);
    // An answer without body bytes is stored as its header alone.
    if (deferredStore_.pending) storeToCache = StartDeferredStore() != nullptr;
  }
  deferredStore_ = DeferredStore{};
  bool stored = false;
  if (storeToCache) stored = FinishStoring(file, relayResult == kRelayComplete);

  if (relayResult == kRelayComplete) {
    service_.LogTransfer(request.method(), request.url(), response.statusCode(), stored ? 2 : 0);
    if (stored) {
      ShowLine("-- Forward response OK, and Store to [%s]\r\n", entry.DataPath(0).c_str());
    } else {
      ShowLine("-- Forward response OK\r\n");
    }
  } else {
    ShowLine("-- Forward response Failed\r\n");
  }
  return 1;
}

int RequestProcessor::ForwardRequestBody(std::int64_t length, bool chunked) {
  if (length == 0) return 1;
  NetSocket& client = worker_.clientSocket;
  NetSocket& server = worker_.serverSocket;
  char io[kBodyBlockSize];
  ChunkedBodyEnd chunks;
  const bool framed = chunked && length < 0;
  std::int64_t sent = 0;
  while (length < 0 || sent < length) {
    const int want = length < 0 ? kBodyBlockSize
                                : static_cast<int>(std::min<std::int64_t>(
                                      length - sent, kBodyBlockSize));
    int got = client.Receive(io, want);
    // A close before the last chunk cuts a chunked body short.
    if (got == 0 && length < 0) return framed && !chunks.lastChunkSeen() ? 0 : 1;
    if (got < 1) return 0;
    if (framed) got = static_cast<int>(chunks.Feed(io, static_cast<std::size_t>(got)));
    if (!SendWhole(server, io, got, &client)) return 0;
    sent += got;
    if (framed && chunks.done()) return 1;
  }
  return 1;
}

CacheFile* RequestProcessor::StartDeferredStore() {
  DeferredStore& d = deferredStore_;
  if (!d.pending) return nullptr;
  d.pending = false;
  d.started = StartStoring(d.header, d.headerLength, *d.entry, *d.file) == 1;
  return d.started ? d.file->OpenedFile() : nullptr;
}

int RequestProcessor::RelayResponseBody(std::int64_t length, std::int64_t& relayed,
                                        CacheFile* cacheFile) {
  relayed = 0;
  if (length == 0) return kRelayComplete;
  NetSocket& client = worker_.clientSocket;
  NetSocket& server = worker_.serverSocket;
  bool cacheOk = true;
  // A large body, or one that ends with the server's close, moves inside the
  // system. A chunked body is read here: its framing says where it ends.
  if (!chunkedBody_ && (length < 0 || length >= kPipeRelayMinimum)) {
    if (cacheFile == nullptr) cacheFile = StartDeferredStore();
    long long moved = 0;
    int fileFd = -1;
    if (cacheFile != nullptr) {
      fileFd = cacheFile->Descriptor();
      cacheOk = fileFd >= 0;  // a file that is not open takes no write
    }
    const PipeRelayEnd end = RelayThroughPipes(server, client, fileFd, length, moved, cacheOk);
    relayed = moved;
    switch (end) {
      case PipeRelayEnd::kComplete:
        return cacheOk ? kRelayComplete : kRelayFailed;
      case PipeRelayEnd::kServerEnded:
        return kRelayServerEnded;
      case PipeRelayEnd::kClientFailed:
        return kRelayFailed;
      case PipeRelayEnd::kUnavailable:
        break;  // relayed through the buffer below
    }
  }
  char io[kBodyBlockSize];
  ChunkedBodyEnd chunks;
  while (length < 0 || relayed < length) {
    const int want = length < 0 ? kBodyBlockSize
                                : static_cast<int>(std::min<std::int64_t>(
                                      length - relayed, kBodyBlockSize));
    int got = server.Receive(io, want, 0, &client);
    if (got == 0 && length < 0) {
      // A close before the last chunk cuts a chunked body short.
      if (chunkedBody_ && !chunks.lastChunkSeen() && !chunks.invalid()) return kRelayServerEnded;
      break;
    }
    if (got < 1) return kRelayServerEnded;
    bool bodyEnded = false;
    if (chunkedBody_ && length < 0) {
      got = static_cast<int>(chunks.Feed(io, static_cast<std::size_t>(got)));
      bodyEnded = chunks.done();
    }
    if (!SendWhole(client, io, got)) return kRelayFailed;
    relayed += got;
    if (bodyEnded || relayed == length) {
      // The browser has every byte: it need not wait for the file.
      if (endsAnswer_) EndAnswer(client);
      bodyEnded = true;
    }
    if (cacheFile == nullptr) cacheFile = StartDeferredStore();
    if (cacheFile != nullptr && cacheOk && !cacheFile->WriteBlock(io, static_cast<std::size_t>(got)))
      cacheOk = false;
    if (bodyEnded) break;
  }
  return cacheOk ? kRelayComplete : kRelayFailed;
}

int RequestProcessor::DiscardServerBytes(std::int64_t count) {
  if (count == 0) return 1;
  NetSocket& server = worker_.serverSocket;
  char io[kBodyBlockSize];
  std::int64_t got = 0;
  while (count < 0 || got < count) {
    const int want = count < 0 ? kBodyBlockSize
                               : static_cast<int>(std::min<std::int64_t>(
                                     count - got, kBodyBlockSize));
    const int n = server.Receive(io, want);
    if (n == 0) return count < 0 ? 1 : 0;
    if (n < 0) return 0;
    got += n;
  }
  return 1;
}
