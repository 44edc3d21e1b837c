#pragma once
// Judging the answer to a "Range: bytes=<delivered>-" request: whether the
// transfer can go on with it, and how its body lines up with the bytes the
// browser already has. A pure function over the answer's header, the
// settings' HttpRetry and the first response's validators: no socket, no
// log line (the decision carries the text to show).

#include <cstdint>
#include <string>

#include "proxy/ResumePlan.h"

namespace korvane {

class HttpResponse;
struct ResumeValidators;

// What an answer to a range request leads to.
enum class ResumeVerdict {
  kRelay,          // relay its body as `plan` says
  kGiveUp,         // end the transfer as failed; `reason` is the log view text
  kReadFirstPart,  // a multipart answer: read its first part header off the
                   // connection, then judge again with that part
};

struct ResumeDecision {
  ResumeVerdict verdict = ResumeVerdict::kGiveUp;
  ResumePlan plan;     // meaningful for kRelay only
  std::string reason;  // for kGiveUp: the log view text, "" for a full answer
                       // refused because HttpRetry is off
};

// The first part of a multipart answer as read off the connection.
struct FirstRangePart {
  bool found = false;             // its header was found; its lines joined the answer
  std::int64_t consumed = 0;      // body bytes (preamble and part header) taken off
  bool outerHadLength = false;    // the answer had a Content-Length before the part
  std::int64_t outerLength = 0;   // that length
};

// Judges `answer` after `totalRelayed` body bytes reached the browser. With
// `validators`, an answer carrying another ETag or Last-Modified than the
// first response is refused. `part` is null on the first call; after a
// kReadFirstPart it is what was read (the answer then holds the part's lines).
ResumeDecision JudgeResumeResponse(const HttpResponse& answer, std::int64_t totalRelayed,
                                   bool httpRetry, const ResumeValidators* validators,
                                   const FirstRangePart* part = nullptr);

}  // namespace korvane
