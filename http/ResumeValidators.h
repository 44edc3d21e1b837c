#pragma once

#include <string>

namespace korvane {

class HttpResponse;

// The first response's validators: a resume must continue the same version.
struct ResumeValidators {
  // Taken from the first response's raw field lines.
  static ResumeValidators Of(const HttpResponse& response);

  std::string etag;          // the first response's ETag value, "" when none
  std::string lastModified;  // its Last-Modified value, "" when none
  // The If-Range value to send: a strong ETag, else Last-Modified, else "".
  std::string IfRangeValue() const;
  // True when `answer` carries an ETag or Last-Modified that differs from ours.
  bool Contradicts(const HttpResponse& answer) const;
};

}  // namespace korvane
