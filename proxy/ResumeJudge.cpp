// Judging the answer to a range request, and reading the first part of a
// multipart answer.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/ProxySettings.h"
#include "core/NetSocket.h"
#include "core/ProxyWorker.h"
#include "http/HttpResponse.h"
#include "log/LogView.h"
#include "proxy/RequestProcessor.h"

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::size_t FindNoCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (EqualsNoCase(text.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole value of the first field line called `name`, quotation marks
// included (the message's own lookup stops at a quotation mark, which would
// cut an entity tag). Empty when there is none.
std::string RawFieldValue(const HttpMessage& message, std::string_view name) {
  for (int i = 1; i < message.LineCount(); ++i) {
    const std::string_view line = message.Line(i);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!EqualsNoCase(TrimBlanks(line.substr(0, colon)), name)) continue;
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (!value.empty()) return std::string(value);
  }
  return std::string();
}

constexpr const char kResumeLineEnd[] = ", In an attempt to 'RESUME' download.\r\n";

// The answer's body comes in chunked transfer coding: its bytes on the wire
// are not the resource's bytes, so no count of them lines up with the
// bytes the browser already has.
bool IsChunkedAnswer(const HttpResponse& answer) {
  return !answer.hasContentLength() &&
         FindNoCase(RawFieldValue(answer, "transfer-encoding"), "chunked") != std::string::npos;
}

constexpr const char kChunkedLine[] = "-- Can not resume with a chunked response";

}  // namespace

ResumeValidators ResumeValidators::Of(const HttpResponse& response) {
  ResumeValidators v;
  v.etag = RawFieldValue(response, "etag");
  v.lastModified = RawFieldValue(response, "last-modified");
  return v;
}

std::string ResumeValidators::IfRangeValue() const {
  // A weak tag cannot stand in If-Range; a date can.
  if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
  return lastModified;
}

bool ResumeValidators::Contradicts(const HttpResponse& answer) const {
  const std::string answerTag = RawFieldValue(answer, "etag");
  if (!etag.empty() && !answerTag.empty() && answerTag != etag) return true;
  const std::string answerDate = RawFieldValue(answer, "last-modified");
  return !lastModified.empty() && !answerDate.empty() && answerDate != lastModified;
}

int RequestProcessor::JudgeResumeResponse(HttpResponse& answer, std::int64_t totalRelayed,
                                          ResumePlan& plan, const ResumeValidators* validators) {
  const std::string_view status = answer.statusCode();
  const bool partial = status == "206";
  // A full answer the settings refuse ends the transfer without a line here.
  if (status == "200" && !settings_.GetHttpRetry()) return 0;
  if ((partial || status == "200") && validators != nullptr && validators->Contradicts(answer)) {
    // The resource changed since the first response: splicing the new
    // version behind the old one would corrupt the body.
    ShowLine("-- Resource was changed on the server%s", kResumeLineEnd);
    return 0;
  }

  if (partial) {
    if (IsChunkedAnswer(answer)) {
      ShowLine("%s%s", kChunkedLine, kResumeLineEnd);
      return 0;
    }
    std::string contentType;
    const bool hadLength = answer.hasContentLength();
    const std::int64_t outerLength = answer.contentLength();
    // The whole value: a quoted boundary parameter must survive the lookup.
    contentType = RawFieldValue(answer, "content-type");
    const bool multipart = FindNoCase(contentType, "multipart/x-byteranges") != std::string::npos;
    std::int64_t consumed = 0;
    if (multipart && !ReadFirstRangePart(answer, contentType, consumed)) {
      ShowLine("-- Can not find multipart data%s", kResumeLineEnd);
      return 0;
    }
    std::string range;
    if (answer.GetField("content-range", range) < 0 && multipart) {
      ShowLine("-- Can not retrieve 'Content-Range' header with 'multipart/x-byteranges' type%s",
               kResumeLineEnd);
      return 0;
    }
    long long first = 0;
    long long last = 0;
    long long total = 0;
    std::sscanf(range.c_str(), "bytes %lld-%lld/%lld", &first, &last, &total);
    if (last == 0 && total == 0) {
      ShowLine("-- Can not parse 'Content-Range' header%s", kResumeLineEnd);
      return 0;
    }
    // Nothing the browser lacks: the range begins after the delivered bytes,
    // or ends before them.
    if (totalRelayed < first || last < totalRelayed || last < first) {
      ShowLine("-- Resumed block is separate from received area%s", kResumeLineEnd);
      return 0;
    }
    const std::int64_t rangeLength = last - first + 1;
    // Bytes the browser already has are dropped, never delivered twice.
    plan.skipBefore = totalRelayed - first;
    plan.relayLength = rangeLength - plan.skipBefore;
    if (multipart && hadLength) {
      // The outer length counts the preamble and part header already read.
      plan.skipAfter = std::max<std::int64_t>(0, outerLength - consumed - rangeLength);
    } else if (answer.hasContentLength()) {
      plan.skipAfter = std::max<std::int64_t>(0, answer.contentLength() - rangeLength);
    } else if (total > 0) {
      plan.skipAfter = std::max<long long>(0, total - 1 - last);
    } else {
      plan.skipAfter = -1;
    }
    return 1;
  }

  if (status == "200") {
    if (IsChunkedAnswer(answer)) {
      ShowLine("%s%s", kChunkedLine, kResumeLineEnd);
      return 0;
    }
    plan.skipBefore = totalRelayed;
    if (answer.hasContentLength()) {
      if (answer.contentLength() < totalRelayed) {
        ShowLine("-- Resumed block is separate from received area%s", kResumeLineEnd);
        return 0;
      }
      plan.relayLength = answer.contentLength() - totalRelayed;
      plan.skipAfter = 0;
    } else {
      plan.relayLength = -1;
      plan.skipAfter = -1;
    }
    return 1;
  }

  const std::string code(status);
  ShowLine("-- Invalid Response status code(%s) for Byte-Range-Operation%s", code.c_str(),
           kResumeLineEnd);
  return 0;
}

namespace {

bool IsBoundaryGap(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"'; }

// The boundary parameter of a Content-Type value, or "".
std::string BoundaryOf(std::string_view value) {
  const std::size_t at = FindNoCase(value, "boundary");
  if (at == std::string_view::npos) return std::string();
  std::size_t i = at + 8;
  while (i < value.size() && IsBoundaryGap(value[i])) ++i;
  if (i >= value.size() || value[i] != '=') return std::string();
  ++i;
  while (i < value.size() && IsBoundaryGap(value[i])) ++i;
  const std::size_t start = i;
  while (i < value.size() && !IsBoundaryGap(value[i]) && value[i] != '\0') ++i;
  return std::string(value.substr(start, i - start));
}

// Waits until more than `have` bytes are queued on `socket`, the deadline
// passes or the socket is aborted. The low-water mark makes poll report the
// socket readable only once it holds more than what was already looked at.
bool WaitForMoreThan(NetSocket& socket, int have, std::chrono::steady_clock::time_point deadline) {
  const int fd = socket.handle();
  if (fd < 0) return false;
  int lowWater = have + 1;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &lowWater, sizeof lowWater);
  bool more = false;
  for (;;) {
    if (socket.IsAborted() || !socket.IsOpen()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Slices keep an abort from another thread noticed promptly.
    const auto slice = std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(100));
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    const int r = ::poll(&p, 1, static_cast<int>(slice.count()));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) == 0 && queued > have) {
      more = true;
      break;
    }
    // Nothing new: the peer closed or failed, so nothing more will come.
    if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) break;
  }
  lowWater = 1;
  if (socket.IsOpen()) ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &lowWater, sizeof lowWater);
  return more;
}

}  // namespace

bool RequestProcessor::ReadFirstRangePart(HttpResponse& answer, const std::string& contentType,
                                          std::int64_t& consumed) {
  consumed = 0;
  const std::string boundary = BoundaryOf(contentType);
  if (boundary.empty()) return false;

  NetSocket& server = worker_.serverSocket;
  char* const io = worker_.ioBuffer.data();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(settings_.GetTimeout());
  const int blen = static_cast<int>(boundary.size());
  int partStart = -1;
  int partHeader = -1;
  for (;;) {
    const int got = server.Receive(io, ProxyWorker::kBufferSize, kReceivePeek);
    if (got <= 0) return false;
    for (int i = 0; i < got - blen; ++i) {
      if (std::string_view(io + i, static_cast<std::size_t>(blen)) != boundary) continue;
      const int end = answer.FindHeaderEnd(io + i, got - i);
      if (end > 0) {
        partStart = i;
        partHeader = end;
      }
      break;
    }
    if (partStart >= 0) break;
    // A full buffer without the part header will never show it.
    if (got >= ProxyWorker::kBufferSize) return false;
    if (!WaitForMoreThan(server, got, deadline)) return false;
  }

  // The part's lines join the answer's fields; the boundary line becomes a
  // field line without a colon.
  const bool hadLength = answer.hasContentLength();
  const char* p = io + partStart;
  const char* const end = p + partHeader;
  while (p < end) {
    const char* q = p;
    while (q < end && *q != '\r' && *q != '\n') ++q;
    if (q > p) {
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(q - p), 511);
      answer.AddField(std::string_view(p, n));
    }
    if (q < end) {
      const char first = *q++;
      if (q < end && (*q == '\r' || *q == '\n') && *q != first) ++q;
    }
    p = q;
  }

  // Takes the preamble and the part header off the connection.
  int want = partStart + partHeader;
  while (want > 0) {
    const int n = server.Receive(io, want);
    if (n <= 0) return false;
    want -= n;
    consumed += n;
  }

  if (!hadLength) {
    std::string length;
    if (answer.GetField("content-length", length) >= 0)
      answer.SetContentLength(std::atoll(length.c_str()));
  }
  return true;
}
