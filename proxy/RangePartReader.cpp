#include "proxy/RangePartReader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "base/AsciiCase.h"
#include "net/ByteStream.h"
#include "http/BodyFraming.h"
#include "http/HttpResponse.h"
#include "log/LogView.h"
#include "http/RawFieldValue.h"
#include "proxy/ResumeJudge.h"
#include "http/ResumeValidators.h"

namespace korvane {

namespace {

bool IsBoundaryGap(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"'; }

// The boundary parameter of a Content-Type value, or "".
std::string BoundaryOf(std::string_view value) {
  const std::size_t at = ascii::FindIgnoreCase(value, "boundary");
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

// Peeks at the answer's body until the boundary and the part header after
// it are in `io`. false when they do not come.
bool PeekPartHeader(ByteStream& server, char* io, int capacity,
                    std::chrono::steady_clock::time_point deadline, const HttpResponse& answer,
                    const std::string& boundary, int& partStart, int& partHeader) {
  const int blen = static_cast<int>(boundary.size());
  partStart = -1;
  partHeader = -1;
  for (;;) {
    const int got = server.Receive(io, capacity, kReceivePeek);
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
    if (partStart >= 0) return true;
    // A full buffer without the part header will never show it.
    if (got >= capacity) return false;
    // Only new bytes can show it; the peer's close or the deadline end it.
    StreamWaitTerms more;
    more.moreThan = got;
    more.timeoutSeconds = 0;
    more.until = deadline;
    if (server.Wait(more) != StreamWait::kReady) return false;
  }
}

// The part's lines join the answer's fields; the boundary line becomes a
// field line without a colon.
void AddPartLines(HttpResponse& answer, const char* p, const char* const end) {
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
}

}  // namespace

bool ReadFirstRangePart(ByteStream& server, char* io, int capacity, int timeoutSeconds,
                        HttpResponse& answer, const std::string& contentType,
                        std::int64_t& consumed) {
  consumed = 0;
  const std::string boundary = BoundaryOf(contentType);
  if (boundary.empty()) return false;

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int partStart = -1;
  int partHeader = -1;
  if (!PeekPartHeader(server, io, capacity, deadline, answer, boundary, partStart, partHeader))
    return false;

  const bool hadLength = answer.hasContentLength();
  AddPartLines(answer, io + partStart, io + partStart + partHeader);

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
    if (answer.GetField("content-length", length) >= 0) {
      // A length that is not a plain number frames nothing: no resume.
      const std::optional<std::int64_t> parsed = BodyFraming::ParseContentLength(length);
      if (!parsed) return false;
      answer.SetContentLength(*parsed);
    }
  }
  return true;
}

bool JudgeResumeAnswer(ByteStream& server, char* io, int capacity, int timeoutSeconds,
                       bool httpRetry, HttpResponse& answer, std::int64_t totalRelayed,
                       ResumePlan& plan, const ResumeValidators* validators) {
  ResumeDecision d = JudgeResumeResponse(answer, totalRelayed, httpRetry, validators);
  if (d.verdict == ResumeVerdict::kReadFirstPart) {
    FirstRangePart part;
    part.outerHadLength = answer.hasContentLength();
    part.outerLength = answer.contentLength();
    part.found = ReadFirstRangePart(server, io, capacity, timeoutSeconds, answer,
                                    RawFieldValue(answer, "content-type"), part.consumed);
    d = JudgeResumeResponse(answer, totalRelayed, httpRetry, validators, &part);
  }
  if (!d.reason.empty()) ShowText(d.reason);
  if (d.verdict != ResumeVerdict::kRelay) return false;
  plan = d.plan;
  return true;
}

}  // namespace korvane
