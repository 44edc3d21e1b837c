#include "proxy/ResumeJudge.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/AsciiCase.h"
#include "http/ContentRange.h"
#include "http/HttpResponse.h"
#include "log/LogMask.h"
#include "http/RawFieldValue.h"
#include "http/ResumeValidators.h"

namespace korvane {

namespace {

constexpr const char kResumeLineEnd[] = ", In an attempt to 'RESUME' download.\r\n";

ResumeDecision GiveUp(std::string_view line) {
  ResumeDecision d;
  d.verdict = ResumeVerdict::kGiveUp;
  if (!line.empty()) d.reason = std::string(line) + kResumeLineEnd;
  return d;
}

ResumeDecision Relay(const ResumePlan& plan) {
  ResumeDecision d;
  d.verdict = ResumeVerdict::kRelay;
  d.plan = plan;
  return d;
}

// The answer's body comes in chunked transfer coding: its bytes on the wire
// are not the resource's bytes, so no count of them lines up with the
// bytes the browser already has.
bool IsChunkedAnswer(const HttpResponse& answer) {
  return !answer.hasContentLength() &&
         ascii::ContainsIgnoreCase(RawFieldValue(answer, "transfer-encoding"), "chunked");
}

bool IsMultipart(const HttpResponse& answer) {
  // The whole value: a quoted boundary parameter must survive the lookup.
  return ascii::ContainsIgnoreCase(RawFieldValue(answer, "content-type"),
                                   "multipart/x-byteranges");
}

// The refusals that come before the body is looked at, in their order.
std::optional<ResumeDecision> Screen(const HttpResponse& answer, bool httpRetry,
                                     const ResumeValidators* validators) {
  const std::string_view status = answer.statusCode();
  const bool partial = status == "206";
  // A full answer the settings refuse ends the transfer without a line.
  if (status == "200" && !httpRetry) return GiveUp("");
  if (!partial && status != "200") return std::nullopt;
  // The resource changed since the first response: splicing the new
  // version behind the old one would corrupt the body.
  if (validators != nullptr && validators->Contradicts(answer))
    return GiveUp("-- Resource was changed on the server");
  if (IsChunkedAnswer(answer)) return GiveUp("-- Can not resume with a chunked response");
  if (partial && IsMultipart(answer)) {
    ResumeDecision d;
    d.verdict = ResumeVerdict::kReadFirstPart;
    return d;
  }
  return std::nullopt;
}

ResumeDecision JudgePartial(const HttpResponse& answer, std::int64_t totalRelayed,
                            const FirstRangePart* part) {
  const bool multipart = part != nullptr;
  if (multipart && !part->found) return GiveUp("-- Can not find multipart data");
  std::string range;
  if (answer.GetField("content-range", range) < 0 && multipart)
    return GiveUp("-- Can not retrieve 'Content-Range' header with 'multipart/x-byteranges' type");
  // Every number is range-checked: first <= last < length, within 63 bits.
  const std::optional<ContentRange> r = ContentRange::Parse(range);
  if (!r || !r->hasRange()) return GiveUp("-- Can not parse 'Content-Range' header");
  // Nothing the browser lacks: the range begins after the delivered bytes,
  // or ends before them.
  if (totalRelayed < r->first || r->last < totalRelayed)
    return GiveUp("-- Resumed block is separate from received area");
  const std::int64_t rangeLength = r->size();
  ResumePlan plan;
  // Bytes the browser already has are dropped, never delivered twice.
  plan.skipBefore = totalRelayed - r->first;
  plan.relayLength = rangeLength - plan.skipBefore;
  if (multipart && part->outerHadLength) {
    // The outer length counts the preamble and part header already read.
    plan.skipAfter = std::max<std::int64_t>(0, part->outerLength - part->consumed - rangeLength);
  } else if (answer.hasContentLength()) {
    // A body shorter than its own range is a defective answer.
    if (answer.contentLength() < rangeLength)
      return GiveUp("-- 'Content-Length' is shorter than 'Content-Range'");
    plan.skipAfter = answer.contentLength() - rangeLength;
  } else if (r->length != ContentRange::kUnknownLength) {
    plan.skipAfter = r->length - 1 - r->last;
  } else {
    plan.skipAfter = -1;
  }
  return Relay(plan);
}

ResumeDecision JudgeFull(const HttpResponse& answer, std::int64_t totalRelayed) {
  ResumePlan plan;
  plan.skipBefore = totalRelayed;
  if (!answer.hasContentLength()) {
    plan.relayLength = -1;
    plan.skipAfter = -1;
    return Relay(plan);
  }
  if (answer.contentLength() < totalRelayed)
    return GiveUp("-- Resumed block is separate from received area");
  plan.relayLength = answer.contentLength() - totalRelayed;
  plan.skipAfter = 0;
  return Relay(plan);
}

}  // namespace

ResumeDecision JudgeResumeResponse(const HttpResponse& answer, std::int64_t totalRelayed,
                                   bool httpRetry, const ResumeValidators* validators,
                                   const FirstRangePart* part) {
  // After the first part was read the screening has passed already; the
  // answer now also holds the part's lines, which must not be judged again.
  if (part == nullptr) {
    if (auto early = Screen(answer, httpRetry, validators)) return *early;
  }
  const std::string_view status = answer.statusCode();
  if (status == "206") return JudgePartial(answer, totalRelayed, part);
  if (status == "200") return JudgeFull(answer, totalRelayed);
  return GiveUp("-- Invalid Response status code(" + LogMask::EscapeControls(status) +
                ") for Byte-Range-Operation");
}

}  // namespace korvane
