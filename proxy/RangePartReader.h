#pragma once
// The socket side of judging a resume answer: a multipart answer's first
// part header is read off the server's connection before the pure judgement
// (ResumeJudge.h) can finish.

#include <cstdint>
#include <string>

namespace korvane {

class ByteStream;
class HttpResponse;
struct ResumePlan;
struct ResumeValidators;

// Reads and consumes the preamble and first part header of a multipart
// answer from `server` through `io` (`capacity` bytes), adding the part's
// field lines to `answer`. `consumed` receives the body bytes taken off the
// connection. false when the boundary or the part header cannot be found
// within `timeoutSeconds`, or the connection fails.
bool ReadFirstRangePart(ByteStream& server, char* io, int capacity, int timeoutSeconds,
                        HttpResponse& answer, const std::string& contentType,
                        std::int64_t& consumed);

// Judges the answer to a range request (JudgeResumeResponse), reading a
// multipart answer's first part when the judgement asks for it, and shows
// the reason of a refusal in the log view. true: relay as `plan` now says;
// false: give up.
bool JudgeResumeAnswer(ByteStream& server, char* io, int capacity, int timeoutSeconds,
                       bool httpRetry, HttpResponse& answer, std::int64_t totalRelayed,
                       ResumePlan& plan, const ResumeValidators* validators);

}  // namespace korvane
