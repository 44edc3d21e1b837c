#include "http/ResumeValidators.h"

#include "http/HttpResponse.h"
#include "http/RawFieldValue.h"

namespace korvane {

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

}  // namespace korvane
